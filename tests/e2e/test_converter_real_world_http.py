"""The page converter over real HTTP on pages made by the programs that write TIFF files
in the wild (ghostscript, ImageMagick, libtiff's tools), each compared with what
ImageMagick shows of it.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so) and the variables that
tests/host/hostlib.py reads.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, request  # noqa: E402
from pictures import decode_png  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
EXE = "/scripts/pixconv.exe"
IM = "/usr/bin/convert-im6.q16" if os.access("/usr/bin/convert-im6.q16", os.X_OK) else "convert"

# name: (shell command writing $OUT, largest difference allowed from ImageMagick's view)
CASES = {
    "rgb4.tif": ("gs -q -dNOPAUSE -dBATCH -sDEVICE=tiff12nc -r72 -g40x30 -sOutputFile=$OUT -c "
                 "'1 0 0 setrgbcolor 0 0 20 15 rectfill 0.5 0.3 0.9 setrgbcolor 20 15 20 15 "
                 "rectfill showpage'", 2),
    "float.tif": ("$IM -size 40x30 gradient:orange-teal -define quantum:format=floating-point "
                  "-depth 32 -compress zip $OUT", 2),
    "cmyk.tif": ("$IM -size 40x30 gradient:yellow-blue -colorspace CMYK -depth 8 $OUT", 2),
    "palette2.tif": ("$IM -size 40x30 gradient:red-blue -colors 4 -type Palette -depth 2 $OUT", 2),
    "bottom_right.tif": ("$IM -size 30x20 gradient:yellow-navy -fill red -draw "
                         "'rectangle 2,2 9,6' -alpha off -depth 8 $OUT && tiffset -s 274 3 $OUT", 0),
    "right_top.tif": ("$IM -size 30x20 gradient:yellow-navy -fill red -draw "
                      "'rectangle 2,2 9,6' -alpha off -depth 8 $OUT && tiffset -s 274 6 $OUT", 0),
    "damaged_g4.tif": ("gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r100 -g200x300 "
                       "-dMaxStripSize=0 -sOutputFile=$OUT -c '/Helvetica findfont 20 scalefont "
                       "setfont 0 1 14 { 20 mul 10 exch moveto (Line of text here) show } for "
                       "showpage'", 0),
}


def run(command, out):
    subprocess.run(command.replace("$IM", IM).replace("$OUT", out), shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def damage_middle(path):
    """Zeros in the middle of the first strip of a little-endian file."""
    with open(path, "r+b") as file:
        data = file.read()
        (directory,) = struct.unpack_from("<I", data, 4)
        (count,) = struct.unpack_from("<H", data, directory)
        tags = {}
        for at in range(directory + 2, directory + 2 + 12 * count, 12):
            tag, _, _, value = struct.unpack_from("<HHII", data, at)
            tags[tag] = value
        file.seek(tags[273] + tags[279] // 2)  # StripOffsets, StripByteCounts: one strip
        file.write(b"\x00" * 6)


def imagemagick_view(path):
    """Rows of (r, g, b) values flattened, as ImageMagick shows the first page."""
    ppm = subprocess.run([IM, path + "[0]", "-auto-orient", "-alpha", "off", "-depth", "8",
                          "ppm:-"], check=True, capture_output=True).stdout
    fields = ppm.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4]
    return width, height, [list(pixels[y * width * 3:(y + 1) * width * 3]) for y in range(height)]


def as_rgb(png):
    if png.rows and len(png.rows[0]) == png.width * 3:
        return png.rows
    return [[value for value in row for _ in range(3)] for row in png.rows]


class ToolMadePagesOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store")
        os.makedirs(cls.store)
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        dir.write("scripts/pixconv.inf", f"getsource={cls.store}/\r\n".encode())
        for name, (command, _) in CASES.items():
            run(command, os.path.join(cls.store, name))
        damage_middle(os.path.join(cls.store, "damaged_g4.tif"))
        run("gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r1200 -sPAPERSIZE=letter -dFIXEDMEDIA "
            "-sOutputFile=$OUT -c '72 72 216 144 rectfill showpage'",
            os.path.join(cls.store, "letter1200.tif"))
        run("$IM -size 64x20 xc:white -fill black -draw 'rectangle 8,5 30,12' -monochrome "
            "-compress group4 -density 204x98 -units PixelsPerInch $OUT",
            os.path.join(cls.store, "fax.tif"))
        return ["--mount", f"{EXE}={dir.join('scripts')}/pixconv.so"]

    def get(self, name, extra=""):
        path = os.path.join(self.store, name)
        return request(self.port, "GET", f"{EXE}/getImage?filename={path}{extra}")

    def picture(self, name, extra=""):
        reply = self.get(name, extra)
        self.assertEqual(reply.status, 200, reply.body[:200])
        self.assertEqual(reply.header("Content-Type"), "image/png")
        return decode_png(reply.body)

    def test_pages_look_as_imagemagick_shows_them(self):
        for name, (_, tolerance) in CASES.items():
            with self.subTest(name=name):
                png = self.picture(name)
                width, height, rows = imagemagick_view(os.path.join(self.store, name))
                self.assertEqual((png.width, png.height), (width, height))
                worst = max(abs(a - b) for ours, theirs in zip(as_rgb(png), rows)
                            for a, b in zip(ours, theirs))
                self.assertLessEqual(worst, tolerance)

    def test_thumbnail_of_a_1200_dpi_letter_page(self):
        self.assertEqual(self.get("letter1200.tif").status, 413)
        png = self.picture("letter1200.tif", "&width=300")
        self.assertEqual((png.width, png.height), (300, 388))
        self.assertLess(png.rows[318][88], 16)  # amid the black box
        self.assertGreater(png.rows[100][250], 240)  # blank paper

    def test_stretched_fax_page_states_square_pixels(self):
        reply = self.get("fax.tif")
        self.assertEqual(reply.status, 200)
        at = reply.body.index(b"pHYs")
        x, y, unit = struct.unpack(">IIB", reply.body[at + 4:at + 13])
        self.assertEqual((x, y, unit), (8031, 8031, 1))  # 204 dpi both ways
        self.assertEqual(decode_png(reply.body).height, 42)  # 20 rows * 204 / 98


if __name__ == "__main__":
    if not all(shutil.which(tool) for tool in ("gs", "tiffset", IM)):
        print("ghostscript, ImageMagick or libtiff's tools are missing: ./test.sh installs them")
        sys.exit(1)
    main()
