"""Decoding bombs against the converter over real HTTP, with small memory budgets
(decodememory=64, decodedpages=64): a fresh lumohost per case (VmHWM is the process's
lifetime peak) with lumoweb.so and pixconv.so mounted, 16 requests at once, and the list
page asked meanwhile. Every answer must be 413, 503 or a correct picture, the list page
must keep answering, and the host's peak resident memory must stay below the budgets and
128 MB.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample) and the variables that
tests/host/hostlib.py reads.
"""
import concurrent.futures
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, main, request, stop_cleanly, temp_dir  # noqa: E402
from pictures import decode_png  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER = "/scripts/lumoweb.dll"
DLL = "/scripts/pixconv.dll"
BUDGET_MIB = 64
PEAK_LIMIT_KIB = (2 * BUDGET_MIB + 128) * 1024
REQUESTS = 16

# The tags of a page: (tag, type, value); type 3 SHORT, 4 LONG.
WIDTH, HEIGHT, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
STRIP_OFFSETS, ROWS_PER_STRIP, STRIP_BYTES = 273, 278, 279
G4, DEFLATE = 4, 8


def tiff(pages):
    """A little-endian TIFF: each page is (tags, strips), tags a list of (tag, type, value)
    without the strip tags, strips a list of byte strings; pages may share strips (the same
    bytes object is written once)."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    written = {}
    next_link = 4
    for tags, strips in pages:
        offsets = []
        for strip in strips:
            if id(strip) not in written:
                written[id(strip)] = len(out)
                out += strip + b"\x00" * (len(strip) % 2)
            offsets.append(written[id(strip)])
        entries = list(tags)
        if len(strips) == 1:
            entries += [(STRIP_OFFSETS, 4, offsets[0]), (STRIP_BYTES, 4, len(strips[0]))]
        else:
            offset_array, count_array = len(out), len(out) + 4 * len(strips)
            out += struct.pack(f"<{len(strips)}I", *offsets)
            out += struct.pack(f"<{len(strips)}I", *(len(s) for s in strips))
            entries += [(STRIP_OFFSETS, 4, (len(strips), offset_array)),
                        (STRIP_BYTES, 4, (len(strips), count_array))]
        entries.append((277, 3, 1))  # one sample a pixel
        directory = len(out)
        struct.pack_into("<I", out, next_link, directory)
        out += struct.pack("<H", len(entries))
        for tag, kind, value in sorted(entries, key=lambda e: e[0]):
            count, value = value if isinstance(value, tuple) else (1, value)
            value_bytes = struct.pack("<HH", value, 0) if kind == 3 and count == 1 \
                else struct.pack("<I", value)
            out += struct.pack("<HHI", tag, kind, count) + value_bytes
        next_link = len(out)
        out += b"\x00\x00\x00\x00"
    return bytes(out)


def white_g4_rows(rows):
    """CCITT G4 data of `rows` all-white rows: each row is one vertical-mode V0 code ("1")
    against the white row above it, then the end of the block."""
    bits = "1" * rows + "000000000001" * 2
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big")


def g4_page(width, height, rows_per_strip):
    strip = white_g4_rows(rows_per_strip)
    tags = [(WIDTH, 4, width), (HEIGHT, 4, height), (BITS, 3, 1), (COMPRESSION, 3, G4),
            (PHOTOMETRIC, 3, 0), (ROWS_PER_STRIP, 4, rows_per_strip)]
    return tags, [strip] * (height // rows_per_strip)


def gray_deflate_pages(count, side, rows_per_strip):
    """count pages of side x side gray pixels (a ramp along each row), Deflate, strips of
    rows_per_strip rows; every page refers to the same strips."""
    row = bytes(x * 256 // side for x in range(side))
    strip = zlib.compress(row * rows_per_strip, 1)
    tags = [(WIDTH, 4, side), (HEIGHT, 4, side), (BITS, 3, 8), (COMPRESSION, 3, DEFLATE),
            (PHOTOMETRIC, 3, 1), (ROWS_PER_STRIP, 4, rows_per_strip)]
    return [(tags, [strip] * (side // rows_per_strip))] * count


def identifier(name, page):
    return f"{f'0/{name}'.encode().hex()}.{page}"


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class DecodingBombs(unittest.TestCase):
    def start(self, files):
        dir = temp_dir(self)
        scripts = dir.join("scripts")
        os.makedirs(scripts)
        for name in ("lumoweb.so", "pixconv.so", "_templates"):
            os.symlink(os.path.join(SAMPLE, "scripts", name), os.path.join(scripts, name))
        store = self.store = dir.join("store")
        for name, data in files.items():
            dir.write(f"store/{name}", data)
        dir.write("scripts/pixconv.inf",
                  f"getsource={store}/\ndecodememory={BUDGET_MIB}\n"
                  f"decodedpages={BUDGET_MIB}\n".encode())
        self.host = Host("--mount", f"{VIEWER}={scripts}/lumoweb.so",
                         "--mount", f"{DLL}={scripts}/pixconv.so", mount=False).start()
        self.addCleanup(stop_cleanly, self.host)

    def burst(self, targets):
        """The targets at once, and the list page of an id meanwhile; the replies."""
        port = self.host.port()
        with concurrent.futures.ThreadPoolExecutor(len(targets) + 1) as pool:
            replies = [pool.submit(request, port, "GET", target) for target in targets]
            list_page = request(port, "GET", f"{VIEWER}/ShowImage?id=bomb")
            self.assertEqual(list_page.status, 200, "the list page while decoding")
            return [reply.result() for reply in replies]

    def check(self, replies, width=None):
        """Each reply is 413, 503 (with Retry-After) or a PNG of the width asked for."""
        statuses = []
        for reply in replies:
            statuses.append(reply.status)
            self.assertIn(reply.status, (200, 413, 503), reply.body[:200])
            if reply.status == 503:
                self.assertEqual(reply.header("Retry-After"), "10")
            if reply.status == 200 and width is not None:
                self.assertEqual(decode_png(reply.body).width, width)
        peak = peak_kib(self.host.process.pid)
        self.assertLess(peak, PEAK_LIMIT_KIB, f"peak {peak} KiB, answers {statuses}")
        return statuses

    def test_a_page_a_billion_pixels_wide_is_refused_before_decoding(self):
        # 138 bytes that claim 1,000,000,000 x 1 pixels, three pages of them.
        self.start({"bomb.tif": tiff([g4_page(1_000_000_000, 1, 1)] * 3)})
        name = identifier("bomb.tif", 0)
        targets = [f"{DLL}/iiif/3/{identifier('bomb.tif', i % 3)}/0,0,512,1/512,/0/default.png"
                   for i in range(REQUESTS - 1)]
        targets.append(f"{DLL}/getImage?filename={self.store}/bomb.tif&page=0&width=100")
        statuses = self.check(self.burst(targets))
        self.assertEqual(set(statuses), {413})
        self.assertEqual(request(self.host.port(), "GET", f"{DLL}/iiif/3/{name}/info.json").status,
                         413)

    def test_a_billion_pixel_fax_page_is_decoded_reduced_within_the_budgets(self):
        # 1,000,000 x 1000 white pixels in strips of one row: a page of a billion pixels
        # whose decoding at full size would take a gigabyte.
        self.start({"bomb.tif": tiff([g4_page(1_000_000, 1000, 1)])})
        name = identifier("bomb.tif", 0)
        targets = [f"{DLL}/iiif/3/{name}/{x * 4096},0,4096,1000/512,/0/default.png"
                   for x in range(REQUESTS - 1)]
        targets.append(f"{DLL}/getImage?filename={self.store}/bomb.tif&page=0&width=100")
        statuses = self.check(self.burst(targets))
        self.assertIn(200, statuses)
        thumbnail = request(self.host.port(), "GET", f"{DLL}/getImage?filename={self.store}/bomb.tif&width=100")
        self.assertEqual(thumbnail.status, 200)
        picture = decode_png(thumbnail.body)
        self.assertEqual(picture.width, 100)
        self.assertTrue(all(value == 255 for value in picture.rows[0]))

    def test_sixteen_pages_of_a_hundred_million_pixels_at_once(self):
        # 16 pages of 10000 x 10000 gray pixels, each twice the budgets when decoded whole.
        self.start({"bomb.tif": tiff(gray_deflate_pages(REQUESTS, 10000, 16))})
        targets = [f"{DLL}/iiif/3/{identifier('bomb.tif', page)}/0,0,512,512/512,/0/default.png"
                   for page in range(REQUESTS)]
        statuses = self.check(self.burst(targets), width=512)
        self.assertIn(200, statuses)


if __name__ == "__main__":
    main()
