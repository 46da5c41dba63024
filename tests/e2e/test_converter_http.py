"""The page converter as the list page's links reach it: lumohost on free loopback ports
with pixconv.so mounted under both of its names, real HTTP, TIFF files written here byte
by byte and the PNG answers decoded here.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so), LUMO_SAMPLE_DIR
(build/sample: the viewer's library, for its "/getImage" redirect, and a PNG of its
store), and the variables that tests/host/hostlib.py reads.
"""
import datetime
import http.client
import os
import shutil
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, connect, main, request  # noqa: E402
from pictures import checker, decode_png, gradient, noise, small_jpeg, tiff_file  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
EXE = "/scripts/pixconv.exe"
DLL = "/scripts/pixconv.dll"
VIEWER = "/scripts/lumoweb.dll"


def escape(text):
    """The list page's escaping of a path in its links: letters, digits and ":;<=>?@"
    stay, everything else (the "/" too) becomes %XX."""
    return "".join(c if c.isascii() and (c.isalnum() or c in ":;<=>?@") else f"%{ord(c):02X}"
                   for c in text)


# --- The installation. ---

GRAY_PAGES = [gradient(40, 30), checker(24, 16, 4, 4, 30, 220), noise(33, 7)]
BILEVEL_PAGE = [[0 if (x + 2 * y) % 5 == 0 else 255 for x in range(37)] for y in range(11)]
FAX_PAGE = checker(64, 20, 8, 5)  # at 204 x 98 dpi: 42 rows at square pixels


class ConverterOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store")
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        os.symlink(os.path.join(SAMPLE, "scripts", "lumoweb.so"),
                   dir.join("scripts", "lumoweb.so"))
        dir.write("scripts/pixconv.inf", f"getsource={cls.store}/\r\n".encode())
        dir.write("store/12345.tif", tiff_file([(rows, 8, None) for rows in GRAY_PAGES]))
        dir.write("store/bilevel.tif", tiff_file([(BILEVEL_PAGE, 1, (300, 300))]))
        dir.write("store/fax.tif", tiff_file([(FAX_PAGE, 1, (204, 98))]))
        dir.write("store/photo.jpg", small_jpeg())
        shutil.copy(os.path.join(SAMPLE, "store", "10", "10002.png"),
                    dir.join("store", "sample.png"))
        dir.write("store/bad_directory.tif", b"II*\x00\xff\xff\xff\x7fgarbage")
        dir.write("store/no_pixels.tif",
                  tiff_file([(gradient(20, 10), 8, None)], strip_past_end=True))
        dir.write("outside/secret.tif", tiff_file([(gradient(20, 10), 8, None)]))
        os.symlink(dir.join("outside", "secret.tif"), dir.join("store", "link.tif"))
        os.symlink(dir.join("outside"), dir.join("store", "linkdir"))
        scripts = dir.join("scripts")
        # A second listener that the extensions see as port 443.
        return ["--listen", "127.0.0.1:0@443",
                "--mount", f"{EXE}={scripts}/pixconv.so",
                "--mount", f"{DLL}={scripts}/pixconv.so",
                "--mount", f"{VIEWER}={scripts}/lumoweb.so"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port_443 = cls.host.port(1)

    def path(self, name):
        return os.path.join(self.store, name)

    def link(self, name, extra="", mount=EXE + "/getImage"):
        """A page link as the list page writes it."""
        return f"{mount}?filename={escape(self.path(name))}{extra}"

    def get(self, name, extra="", mount=EXE + "/getImage", port=None, **kwargs):
        return request(port or self.port, "GET", self.link(name, extra, mount), **kwargs)

    def picture(self, name, extra="", **kwargs):
        reply = self.get(name, extra, **kwargs)
        self.assertEqual(reply.status, 200, reply.body[:200])
        self.assertEqual(reply.header("Content-Type"), "image/png")
        self.assertEqual(reply.header("Content-Length"), str(len(reply.body)))
        return reply

    def test_every_page_of_a_gray_file_comes_back_with_its_pixels(self):
        for page, rows in enumerate(GRAY_PAGES):
            with self.subTest(page=page):
                png = decode_png(self.picture("12345.tif", f"&page={page}").body)
                self.assertEqual((png.width, png.height, png.depth), (len(rows[0]), len(rows), 8))
                self.assertEqual(png.rows, rows)
        self.assertEqual(self.picture("12345.tif").body, self.picture("12345.tif", "&page=0").body)
        get = self.picture("12345.tif", "&page=1")
        head = request(self.port, "HEAD", self.link("12345.tif", "&page=1"))
        self.assertEqual((head.status, head.body), (200, b""))
        self.assertEqual(head.header("Content-Length"), str(len(get.body)))
        self.assertEqual(head.header("ETag"), get.header("ETag"))

    def test_unscaled_bilevel_page_comes_back_as_one_bit(self):
        png = decode_png(self.picture("bilevel.tif").body)
        self.assertEqual((png.width, png.height, png.depth), (37, 11, 1))
        self.assertEqual(png.rows, BILEVEL_PAGE)

    def test_fax_page_comes_back_with_square_pixels(self):
        png = decode_png(self.picture("fax.tif").body)
        # Stretched along its coarser axis: 20 rows * 204 / 98 = 41.6; a scaled bilevel
        # page is 8-bit gray.
        self.assertEqual((png.width, png.height, png.depth), (64, 42, 8))
        for y in range(2, 20, 5):
            for x in range(4, 64, 8):
                out_y = int((y + 0.5) * 42 / 20)
                self.assertAlmostEqual(png.rows[out_y][x], FAX_PAGE[y][x], delta=32,
                                       msg=f"square centre {x},{y}")

    def test_width_scales_down_keeping_the_aspect_and_never_up(self):
        cases = [("12345.tif", 0, 20, 20, 15), ("12345.tif", 2, 11, 11, 2),
                 ("fax.tif", 0, 32, 32, 21), ("bilevel.tif", 0, 120, 37, 11),
                 ("12345.tif", 0, 4096, 40, 30)]
        for name, page, width, out_width, out_height in cases:
            with self.subTest(name=name, page=page, width=width):
                png = decode_png(self.picture(name, f"&page={page}&width={width}").body)
                self.assertEqual((png.width, png.height), (out_width, out_height))
        # Half the gradient: each pixel near its 2 x 2 block's mean, away from the edges.
        half = decode_png(self.picture("12345.tif", "&width=20").body)
        for y in range(2, 13):
            for x in range(2, 18):
                self.assertAlmostEqual(half.rows[y][x], 10 * x + 2.5 + 4 * y + 1, delta=4,
                                       msg=f"thumbnail pixel {x},{y}")
        # Not wider than the page: the page itself, pixel for pixel.
        whole = decode_png(self.picture("12345.tif", "&width=4096").body)
        self.assertEqual(whole.rows, GRAY_PAGES[0])

    def test_jpeg_and_png_come_back_byte_for_byte(self):
        for name, kind in (("photo.jpg", "image/jpeg"), ("sample.png", "image/png")):
            with self.subTest(name=name):
                reply = self.get(name, "&page=0&width=10")  # neither field plays a part
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Content-Type"), kind)
                with open(self.path(name), "rb") as file:
                    self.assertEqual(reply.body, file.read())

    def test_paths_outside_the_image_roots_are_forbidden(self):
        store, outside = self.store, self.dir.join("outside", "secret.tif")
        forbidden = [escape(outside), escape(f"{store}/../outside/secret.tif"),
                     escape(f"{store}\\..\\outside\\secret.tif"), escape(f"{store}/link.tif"),
                     escape(f"{store}/linkdir/secret.tif"), escape("/etc/passwd"),
                     # "/" written as "%2F" where the rest of the path is left plain.
                     f"{store}%2F..%2Foutside%2Fsecret.tif", f"{store}/..%2foutside/secret.tif"]
        for field in forbidden:
            with self.subTest(filename=field):
                reply = request(self.port, "GET", f"{EXE}/getImage?filename={field}")
                self.assertEqual(reply.status, 403)
                self.assertFalse(reply.body.startswith(b"\x89PNG"))
        # The same file through the root, plainly and escaped, is served.
        for field in (f"{store}/12345.tif", escape(f"{store}/12345.tif"), f"{store}%2F12345.tif"):
            with self.subTest(filename=field):
                reply = request(self.port, "GET", f"{EXE}/getImage?filename={field}")
                self.assertEqual(reply.status, 200)
        self.assertEqual(self.get("missing.tif").status, 404)

    def test_port_443_needs_a_valid_code_for_the_file_name(self):
        stale = datetime.datetime.now() - datetime.timedelta(minutes=30)
        for code in ("", security_code("other.tif"), "garbage", security_code("12345.tif", stale)):
            with self.subTest(code=code):
                field = "&Security=" + urllib.parse.quote(code, safe="")
                reply = self.get("12345.tif", "&page=1" + field, port=self.port_443)
                self.assertEqual(reply.status, 403)
        self.assertEqual(self.get("12345.tif", "&page=1", port=self.port_443).status, 403)
        served = self.picture("12345.tif", "&page=1&Security=" + escape(security_code("12345.tif")),
                              port=self.port_443)
        self.assertEqual(served.body, self.picture("12345.tif", "&page=1&Security=garbage").body)

    def test_page_past_the_end_is_not_found(self):
        for page in (3, 999999999):
            with self.subTest(page=page):
                reply = self.get("12345.tif", f"&page={page}")
                self.assertEqual(reply.status, 404)
                self.assertTrue(reply.header("Content-Type").startswith("text/plain"))

    def test_repeated_request_with_its_tag_is_not_modified(self):
        first = self.picture("12345.tif", "&page=2")
        etag = first.header("ETag")
        self.assertTrue(etag and first.header("Last-Modified"))
        self.assertEqual(first.header("Cache-Control"), "private, max-age=86400")
        again = self.get("12345.tif", "&page=2", headers={"If-None-Match": etag})
        self.assertEqual((again.status, again.body, again.header("ETag")), (304, b"", etag))
        since = self.get("12345.tif", "&page=2",
                         headers={"If-Modified-Since": first.header("Last-Modified")})
        self.assertEqual(since.status, 304)
        # Another width is another picture.
        other = self.get("12345.tif", "&page=2&width=10", headers={"If-None-Match": etag})
        self.assertEqual(other.status, 200)

    def test_corrupt_tiffs_answer_500_and_the_host_serves_on(self):
        connection = connect(self.port)
        try:
            for name in ("bad_directory.tif", "no_pixels.tif"):
                with self.subTest(name=name):
                    self.assertEqual(self.get(name, connection=connection).status, 500)
                    self.assertEqual(self.get("bilevel.tif", connection=connection).status, 200)
        finally:
            connection.close()
        self.assertIsNone(self.host.process.poll())
        self.assertEqual(self.get("12345.tif").status, 200)

    def test_bare_mount_and_the_viewers_redirect_to_it(self):
        expected = self.picture("12345.tif", "&page=1").body
        self.assertEqual(self.picture("12345.tif", "&page=1", mount=DLL).body, expected)
        redirect = self.get("12345.tif", "&page=1", mount=VIEWER + "/getImage")
        self.assertEqual(redirect.status, 302)
        target = urllib.parse.urlsplit(redirect.header("Location"))
        self.assertEqual(target.netloc, f"127.0.0.1:{self.port}")
        self.assertTrue(target.path.endswith(DLL), target.path)
        followed = request(self.port, "GET", f"{target.path}?{target.query}")
        self.assertEqual((followed.status, followed.body), (200, expected))

    def test_requests_side_by_side_get_their_own_pictures(self):
        links = [("12345.tif", f"&page={page}") for page in range(3)] + [
            ("fax.tif", ""), ("fax.tif", "&width=16"), ("bilevel.tif", "")]
        expected = [self.picture(name, extra).body for name, extra in links]
        wrong = []

        def client(first):
            connection = connect(self.port)
            try:
                for i in range(len(links)):
                    index = (first + i) % len(links)
                    reply = self.get(*links[index], connection=connection)
                    if reply.status != 200 or reply.body != expected[index]:
                        wrong.append((links[index], reply.status))
            except (OSError, http.client.HTTPException) as error:
                wrong.append(error)
            finally:
                connection.close()

        clients = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for thread in clients:
            thread.start()
        for thread in clients:
            thread.join(120)
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    main()
