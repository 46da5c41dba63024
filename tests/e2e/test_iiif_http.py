"""The converter's image service and manifests over real HTTP: lumohost on free loopback
ports (the second one reported as port 443) with pixconv.so mounted, TIFF files written
here byte by byte, and the PNG answers decoded and compared with the pages' own pixels.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so) and the variables that
tests/host/hostlib.py reads.
"""
import datetime
import gzip
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, raw_exchange, request, status_of  # noqa: E402
from pictures import checker, decode_png, gradient, noise, small_jpeg, tiff_file  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
DLL = "/scripts/pixconv.dll"

# The pages of the document "12345": each with a size of its own; the fax page is stored
# at 204 x 98 dpi and shown at square pixels (20 rows * 204 / 98 = 42).
GRADIENT = gradient(40, 30)
FAX = checker(64, 20, 8, 5)
NOISE = noise(33, 7)
SHOWN_SIZES = [(40, 30), (64, 42), (33, 7)]
VIEWER_ORIGIN = "https://viewer.example"


def identifier(relative_path, page, code=None):
    """A page identifier: hex of "root/path", the page, and hex of the code if any."""
    text = f"{(f'0/{relative_path}').encode().hex()}.{page}"
    return text + (f".{code.encode().hex()}" if code else "")


def escape(text):
    """The list page's escaping of a path in its links."""
    return "".join(c if c.isascii() and (c.isalnum() or c in ":;<=>?@") else f"%{ord(c):02X}"
                   for c in text)


def crop(rows, x, y, width, height):
    return [row[x:x + width] for row in rows[y:y + height]]


def turn_clockwise(rows):
    return [list(column) for column in zip(*reversed(rows))]


class ImageServiceOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store")
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        # Open to a viewer on another host, as converter/README.md shows.
        dir.write("scripts/pixconv.inf",
                  f"getsource={cls.store}/\r\ncorsorigins={VIEWER_ORIGIN}\r\n"
                  "manifestlimit=2\r\n".encode())
        dir.write("store/12345.tif", tiff_file([(GRADIENT, 8, None), (FAX, 1, (204, 98)),
                                                (NOISE, 8, None)]))
        dir.write("store/12345_photo.jpg", small_jpeg())
        dir.write("store/1234_x.jpg", small_jpeg())  # "1234" names three files
        dir.write("outside/secret.tif", tiff_file([(GRADIENT, 8, None)]))
        os.symlink(dir.join("outside", "secret.tif"), dir.join("store", "link.tif"))
        # A second listener that the extensions see as port 443.
        return ["--listen", "127.0.0.1:0@443",
                "--mount", f"{DLL}={dir.join('scripts')}/pixconv.so"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port_443 = cls.host.port(1)

    def get(self, target, port=None, headers=None, **kwargs):
        """GETs target as the viewer's page on VIEWER_ORIGIN would, and checks that the
        answer lets that page read it."""
        reply = request(port or self.port, "GET", target,
                        headers=dict(headers or {}, Origin=VIEWER_ORIGIN), **kwargs)
        self.assertEqual(reply.header("Access-Control-Allow-Origin"), VIEWER_ORIGIN,
                         f"{target} answered {reply.status} without it")
        return reply

    def service(self, page, code=None, name="12345.tif"):
        return f"{DLL}/iiif/3/{identifier(name, page, code)}"

    def image(self, page, request_path, **kwargs):
        reply = self.get(f"{self.service(page)}/{request_path}", **kwargs)
        self.assertEqual(reply.status, 200, f"{request_path}: {reply.body[:200]}")
        return reply

    def lookup(self, query, port=None):
        return self.get(f"{DLL}/iiif/3/lookup?{query}", port=port)

    def test_lookup_and_base_uri_lead_to_info_json(self):
        path = os.path.join(self.store, "12345.tif")
        info = f"http://127.0.0.1:{self.port}{self.service(1)}/info.json"
        for query in (f"filename={escape(path)}&page=1", f"filename={path}&page=1"):
            with self.subTest(query=query):
                reply = self.lookup(query)
                self.assertEqual((reply.status, reply.header("Location")), (303, info))
        reply = self.get(self.service(1))
        self.assertEqual((reply.status, reply.header("Location")), (303, info))

    def test_info_json_describes_the_page_at_square_pixels(self):
        reply = self.get(f"{self.service(1)}/info.json", headers={"Host": "docs.example:8080"})
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "application/json")
        info = reply.json()
        self.assertEqual(info["@context"], "http://iiif.io/api/image/3/context.json")
        self.assertEqual(info["id"], f"http://docs.example:8080{self.service(1)}")
        self.assertEqual((info["type"], info["protocol"], info["profile"]),
                         ("ImageService3", "http://iiif.io/api/image", "level2"))
        self.assertEqual((info["width"], info["height"]), (64, 42))
        # A tile is no larger than the page (maxWidth, maxHeight).
        self.assertEqual(info["tiles"], [{"width": 64, "height": 42, "scaleFactors": [1]}])
        for size in info["sizes"]:
            self.assertLess(size["width"], 64)
            self.assertAlmostEqual(size["width"] / size["height"], 64 / 42, delta=0.2)
        self.assertTrue(info["maxWidth"] > 0 and info["maxHeight"] > 0 and info["maxArea"] > 0)
        self.assertIn("bitonal", info["extraQualities"])
        self.assertIn("mirroring", info["extraFeatures"])
        ld = self.get(f"{self.service(1)}/info.json", headers={"Accept": "application/ld+json"})
        self.assertEqual(ld.header("Content-Type"),
                         'application/ld+json;profile="http://iiif.io/api/image/3/context.json"')
        self.assertEqual(ld.json()["id"], f"http://127.0.0.1:{self.port}{self.service(1)}")

    def test_images_show_the_pages_pixels(self):
        block = crop(GRADIENT, 5, 3, 20, 10)
        cases = [  # page, request, expected rows
            (0, "full/max/0/default.png", GRADIENT),
            (0, "5,3,20,10/max/0/gray.png", block),
            (0, "5,3,20,10/20,/90/default.png", turn_clockwise(block)),
            (0, "5,3,20,10/max/!0/default.png", [row[::-1] for row in block]),
            (0, "pct:12.5,10,50,100/max/180/default.png",
             [row[::-1] for row in reversed(crop(GRADIENT, 5, 3, 20, 30))]),
            (2, "full/max/0/bitonal.png", [[255 if v >= 128 else 0 for v in row] for row in NOISE]),
        ]
        for page, path, rows in cases:
            with self.subTest(page=page, request=path):
                png = decode_png(self.image(page, path).body)
                self.assertEqual((png.width, png.height), (len(rows[0]), len(rows)))
                self.assertEqual(png.rows, rows)
        # The fax page, stretched along its coarser axis: each square's centre keeps its
        # value, also in a region cut from the middle.
        for path, left, top in (("full/max/0/default.png", 0, 0),
                                ("16,10,32,21/max/0/default.png", 16, 10)):
            with self.subTest(page=1, request=path):
                png = decode_png(self.image(1, path).body)
                for y in range(2, 20, 5):
                    for x in range(4, 64, 8):
                        out_x, out_y = x - left, int((y + 0.5) * 42 / 20) - top
                        if 0 <= out_x < png.width and 0 <= out_y < png.height:
                            self.assertAlmostEqual(png.rows[out_y][out_x], FAX[y][x], delta=32,
                                                   msg=f"square centre {x},{y}")

    def test_sizes_scale_the_region(self):
        cases = [("full/20,/0/default.png", (20, 15)), ("full/,15/0/default.png", (20, 15)),
                 ("full/pct:50/0/default.png", (20, 15)), ("full/10,10/0/default.png", (10, 10)),
                 ("10,10,20,15/^40,30/0/default.png", (40, 30)), ("square/10,/0/default.png", (10, 10))]
        for path, size in cases:
            with self.subTest(request=path):
                png = decode_png(self.image(0, path).body)
                self.assertEqual((png.width, png.height), size)
        half = decode_png(self.image(0, "full/pct:50/0/default.png").body)
        for y in range(2, 13):
            for x in range(2, 18):
                self.assertAlmostEqual(half.rows[y][x], GRADIENT[2 * y][2 * x] + 4.5, delta=4,
                                       msg=f"half-size pixel {x},{y}")
        jpeg = self.image(0, "full/max/0/default.jpg")
        self.assertEqual(jpeg.header("Content-Type"), "image/jpeg")
        self.assertTrue(jpeg.body.startswith(b"\xff\xd8"))

    def test_canonical_link_and_revalidation(self):
        base = f"http://127.0.0.1:{self.port}{self.service(0)}"
        for path, canonical in (("full/max/0/default.png", "full/max/0/default.png"),
                                ("pct:0,0,50,50/pct:50/!90/gray.png", "0,0,20,15/10,8/!90/gray.png")):
            with self.subTest(request=path):
                self.assertEqual(self.image(0, path).header("Link"),
                                 f'<{base}/{canonical}>;rel="canonical"')
        first = self.image(0, "full/max/0/default.png")
        etag = first.header("ETag")
        self.assertTrue(etag and first.header("Last-Modified"))
        again = self.get(f"{self.service(0)}/full/max/0/default.png",
                         headers={"If-None-Match": etag})
        self.assertEqual((again.status, again.body), (304, b""))
        other = self.get(f"{self.service(0)}/full/max/0/gray.png", headers={"If-None-Match": etag})
        self.assertEqual(other.status, 200)
        # A tile and a region: their tags hold no commas, and come back as they were sent.
        for path in ("0,0,20,15/20,/0/default.jpg", "pct:0,0,50,50/10,/0/default.png"):
            with self.subTest(request=path):
                tag = self.image(0, path).header("ETag")
                self.assertNotIn(",", tag)
                listed = f'"other", {tag}'
                again = self.get(f"{self.service(0)}/{path}", headers={"If-None-Match": listed})
                self.assertEqual((again.status, again.body), (304, b""))

    def test_head_answers_the_headers_without_decoding(self):
        # The strips of this page lie past the end of its file: GET cannot decode it.
        self.dir.write("store/hollow.tif", tiff_file([(GRADIENT, 8, None)], strip_past_end=True))
        image = f"{self.service(0, name='hollow.tif')}/full/max/0/default.png"
        self.assertEqual(self.get(image).status, 500)
        head = request(self.port, "HEAD", image)
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Type"), "image/png")
        self.assertIsNotNone(head.header("ETag"))
        self.assertIn('rel="canonical"', head.header("Link"))
        self.assertIsNone(head.header("Access-Control-Allow-Origin"))  # no Origin sent
        # libmicrohttpd would state the empty body's length; the host leaves it out.
        raw = raw_exchange(self.port, f"HEAD {image} HTTP/1.1\r\nHost: x\r\n"
                                      "Connection: close\r\n\r\n".encode())
        self.assertEqual(status_of(raw), 200)
        self.assertNotIn(b"content-length", raw.lower())

    def test_only_the_origins_named_may_read_across_origins(self):
        info = f"{self.service(0)}/info.json"
        self.assertEqual(self.get(info).json()["profile"], "level2")
        other = request(self.port, "GET", info, headers={"Origin": "https://elsewhere.example"})
        self.assertEqual(other.status, 200)
        self.assertIsNone(other.header("Access-Control-Allow-Origin"))
        self.assertEqual(other.header("Vary"), "Accept, Accept-Encoding, Origin")
        preflight = request(self.port, "OPTIONS", info, headers={
            "Origin": VIEWER_ORIGIN, "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "if-none-match"})
        self.assertEqual(preflight.status, 204)
        self.assertEqual(preflight.header("Access-Control-Allow-Origin"), VIEWER_ORIGIN)
        self.assertEqual(preflight.header("Access-Control-Allow-Methods"), "GET, HEAD")
        self.assertEqual(preflight.header("Access-Control-Allow-Headers"), "if-none-match")

    def test_errors_say_what_is_wrong(self):
        cases = [  # target below the mount, status
            (f"{self.service(0)}/0,0,abc,10/max/0/default.png", 400),
            (f"{self.service(0)}/0,0,0,10/max/0/default.png", 400),
            (f"{self.service(0)}/99,0,5,5/max/0/default.png", 400),
            (f"{self.service(0)}/full/^20000,/0/default.png", 400),
            (f"{self.service(0)}/full/^41,/0/default.png", 400),  # past the page's own size
            (f"{self.service(0)}/full/41,/0/default.png", 400),
            (f"{self.service(0)}/full/max/0/default.gif", 400),
            (f"{self.service(0)}/full/max/0/sepia.png", 400),
            (f"{self.service(0)}/full/max/0", 400),
            (f"{self.service(0)}/full/max/45/default.png", 400),
            (f"{DLL}/iiif/3/{identifier('missing.tif', 0)}/info.json", 404),
            (f"{DLL}/iiif/3/zz.0/info.json", 404),
            (f"{self.service(3)}/info.json", 404),
            (f"{self.service(3)}/full/max/0/default.png", 404),
            (f"{self.service(0, name='link.tif')}/info.json", 403),
            (f"{self.service(0, name='link.tif')}/full/max/0/default.png", 403),
            (f"{DLL}/iiif/3/lookup?filename={escape(self.dir.join('outside', 'secret.tif'))}", 403),
            (f"{DLL}/iiif/3/lookup?page=1", 400),
            (f"{DLL}/iiif/3/lookup?filename=%zz", 400),
            (f"{DLL}/iiif/manifest/", 404),
            (f"{DLL}/iiif/manifest/99999", 404),
            (f"{DLL}/iiif/manifest/1234*", 400),  # an id is never a pattern
            (f"{DLL}/iiif/manifest/1234%3F", 400),
            (f"{DLL}/iiif/manifest/1234", 413),  # three files, manifestlimit=2
            (f"{DLL}/iiif/elsewhere", 404),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                reply = self.get(target)
                self.assertEqual(reply.status, status, reply.body[:200])
                # The JSON documents and the lookup answer failures as JSON, the rest as text.
                path = urllib.parse.urlsplit(target).path
                if path.endswith("/info.json") or "/iiif/manifest/" in path or "/lookup" in path:
                    self.assertEqual(reply.header("Content-Type"), "application/json")
                    self.assertEqual(reply.json()["status"], status)
                else:
                    self.assertTrue(reply.header("Content-Type").startswith("text/plain"))
        posted = request(self.port, "POST", f"{self.service(0)}/info.json", body=b"")
        self.assertEqual((posted.status, posted.header("Content-Type")), (405, "application/json"))
        self.assertIsNone(posted.header("Access-Control-Allow-Origin"))
        self.assertIn(b"rotation", self.get(f"{self.service(0)}/full/max/45/default.png").body)
        self.assertIn(b"format", self.get(f"{self.service(0)}/full/max/0/default.gif").body)

    def test_manifest_lists_every_page_with_its_own_size(self):
        reply = self.get(f"{DLL}/iiif/manifest/12345")
        self.assertEqual(reply.status, 200, reply.body[:200])
        manifest = reply.json()
        self.assertEqual(manifest["type"], "Manifest")
        self.assertEqual(manifest["id"], f"http://127.0.0.1:{self.port}{DLL}/iiif/manifest/12345")
        canvases = {canvas["items"][0]["items"][0]["body"]["service"][0]["id"]: canvas
                    for canvas in manifest["items"]}
        origin = f"http://127.0.0.1:{self.port}"
        expected = {origin + self.service(p): size for p, size in enumerate(SHOWN_SIZES)}
        expected[origin + self.service(0, name="12345_photo.jpg")] = (8, 8)
        self.assertEqual({service: (c["width"], c["height"]) for service, c in canvases.items()},
                         expected)
        for service in canvases:  # every service the manifest names answers
            self.assertEqual(self.get(urllib.parse.urlsplit(service).path + "/info.json").status,
                             200)

    def test_json_documents_revalidate_and_come_gzipped(self):
        for target in (f"{self.service(1)}/info.json", f"{DLL}/iiif/manifest/12345"):
            with self.subTest(target=target):
                plain = self.get(target)
                self.assertEqual(plain.status, 200)
                self.assertIsNone(plain.header("Content-Encoding"))
                packed = self.get(target, headers={"Accept-Encoding": "gzip"})
                self.assertEqual(packed.header("Content-Encoding"), "gzip")
                self.assertEqual(gzip.decompress(packed.body), plain.body)
                self.assertEqual(packed.header("Vary"), "Accept, Accept-Encoding, Origin")
                for tag, conditions in ((plain.header("ETag"), {}),
                                        (packed.header("ETag"), {"Accept-Encoding": "gzip"})):
                    again = self.get(target, headers=dict(conditions, **{"If-None-Match": tag}))
                    self.assertEqual((again.status, again.body), (304, b""))
        manifest = self.get(f"{DLL}/iiif/manifest/12345")
        self.assertEqual(manifest.header("Content-Type"),
                         'application/ld+json;profile="http://iiif.io/api/presentation/3/context.json"')
        # Each canvas answers its own JSON, part of the manifest.
        for canvas in manifest.json()["items"]:
            with self.subTest(canvas=canvas["id"]):
                reply = self.get(urllib.parse.urlsplit(canvas["id"]).path)
                self.assertEqual(reply.status, 200, reply.body[:200])
                document = reply.json()
                self.assertEqual(document["partOf"], [{"id": manifest.json()["id"], "type": "Manifest"}])
                self.assertEqual(document["items"], canvas["items"])

    def test_tiles_may_be_kept_by_shared_caches_only_without_codes(self):
        self.assertEqual(self.image(0, "full/max/0/default.png").header("Cache-Control"),
                         "public, max-age=86400")
        coded = self.service(0, security_code("12345.tif"))
        tile = self.get(f"{coded}/full/max/0/default.png", port=self.port_443)
        self.assertEqual((tile.status, tile.header("Cache-Control")), (200, "private, max-age=86400"))

    def test_port_443_carries_codes_in_identifiers(self):
        path = os.path.join(self.store, "12345.tif")
        code = escape(security_code("12345.tif"))
        for query in (f"filename={escape(path)}&page=2",
                      f"filename={escape(path)}&page=2&Security=garbage"):
            with self.subTest(query=query):
                self.assertEqual(self.lookup(query, port=self.port_443).status, 403)
        found = self.lookup(f"filename={escape(path)}&page=2&Security={code}", port=self.port_443)
        self.assertEqual(found.status, 303)
        location = urllib.parse.urlsplit(found.header("Location"))
        self.assertEqual(location.scheme, "https")
        coded = location.path.rsplit("/", 2)[1]
        self.assertEqual(coded.count("."), 2, coded)
        info = self.get(location.path, port=self.port_443)
        self.assertEqual(info.status, 200, info.body[:200])
        self.assertEqual(urllib.parse.urlsplit(info.json()["id"]).path, f"{DLL}/iiif/3/{coded}")
        tile = self.get(f"{DLL}/iiif/3/{coded}/full/max/0/default.png", port=self.port_443)
        self.assertEqual(decode_png(tile.body).rows, NOISE)
        stale = security_code("12345.tif", datetime.datetime.now() - datetime.timedelta(minutes=30))
        for refused in (self.service(2), self.service(2, stale), self.service(2, "garbage"),
                        self.service(2, security_code("other.tif"))):
            with self.subTest(refused=refused):
                tile = self.get(refused + "/full/max/0/default.png", port=self.port_443)
                self.assertEqual(tile.status, 403)
                # info.json is there for all: it names the services that tell how to get in.
                info = self.get(refused + "/info.json", port=self.port_443)
                self.assertEqual(info.status, 200)
                self.assertEqual(info.json()["service"][0]["type"], "AuthProbeService2")

    def test_port_443_info_json_names_the_address_it_was_read_at(self):
        # A viewer takes an info.json whose id is not where it read it for another image's:
        # the id stays as asked for, code and all, with a grant too (the cookie that reading
        # the manifest with the id's code gave), which lets the tiles through.
        manifest = self.get(f"{DLL}/iiif/manifest/12345?Security={escape(security_code('12345'))}",
                            port=self.port_443)
        grant = {"Cookie": manifest.header("Set-Cookie").split(";", 1)[0]}
        stale = security_code("12345.tif", datetime.datetime.now() - datetime.timedelta(minutes=30))
        # (the identifier's code, its tile's status without the grant)
        for code, coded_status in ((None, 403), (security_code("12345.tif"), 200), (stale, 403)):
            service = self.service(1, code)
            for headers, tile_status in (({}, coded_status), (grant, 200)):
                with self.subTest(service=service, grant=bool(headers)):
                    info = self.get(f"{service}/info.json", port=self.port_443, headers=headers)
                    self.assertEqual(info.status, 200)
                    self.assertEqual(urllib.parse.urlsplit(info.json()["id"]).path, service)
                    tile = self.get(f"{service}/full/max/0/default.png", port=self.port_443,
                                    headers=headers)
                    self.assertEqual(tile.status, tile_status)

    def test_port_443_manifest_needs_the_ids_code(self):
        manifest = f"{DLL}/iiif/manifest/12345"
        for query in ("", "?Security=garbage", "?Security=" + escape(security_code("12346"))):
            with self.subTest(query=query):
                self.assertEqual(self.get(manifest + query, port=self.port_443).status, 403)
        reply = self.get(f"{manifest}?Security={escape(security_code('12345'))}",
                         port=self.port_443)
        self.assertEqual(reply.status, 200, reply.body[:200])
        services = [canvas["items"][0]["items"][0]["body"]["service"][0]["id"]
                    for canvas in reply.json()["items"]]
        self.assertEqual(len(services), 4)
        for service in services:
            with self.subTest(service=service):
                self.assertEqual(urllib.parse.urlsplit(service).path.rsplit("/", 1)[1].count("."), 2)
                tile = self.get(urllib.parse.urlsplit(service).path + "/full/max/0/default.png",
                                port=self.port_443)
                self.assertEqual(tile.status, 200)


if __name__ == "__main__":
    main()
