"""The converter's own metrics over real HTTP: lumohost with pixconv.so mounted at two
paths (one file, loaded once) beside the host's test extension, scraped at --metrics. Its
families come once, after the host's, read by the strict parser of the host's tests, and
move as a known set of image requests asks of each cache and decoding path.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so) and the variables that
tests/host/hostlib.py reads.
"""
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, request, wait_until  # noqa: E402
from pictures import gradient, tiff_file  # noqa: E402
from test_operations import parse_exposition, sample  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
DLL = "/scripts/pixconv.dll"
FAMILIES = {"pixconv_cache_hits_total", "pixconv_cache_misses_total",
            "pixconv_cache_evictions_total", "pixconv_cache_bytes", "pixconv_cache_budget_bytes",
            "pixconv_decodings_total", "pixconv_decoding_seconds_total",
            "pixconv_decode_memory_bytes"}


class ConverterMetricsOverHttp(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        cls.page = dir.join("store", "m.tif")
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        dir.write("scripts/pixconv.inf",
                  f"getsource={dir.join('store')}/\r\ndecodememory=64\r\n".encode())
        dir.write("store/m.tif", tiff_file([(gradient(40, 30), 8, None)]))
        library = dir.join("scripts", "pixconv.so")
        return ["--metrics", "/metrics", "--mount", f"{DLL}={library}",
                "--mount", f"/scripts/pixconv.exe={library}"]

    def scrape(self):
        reply = request(self.port, "GET", "/metrics")
        self.assertEqual(reply.status, 200)
        return reply.body.decode()

    def get(self, target):
        reply = request(self.port, "GET", target)
        self.assertEqual(reply.status, 200, f"{target}: {reply.body[:200]}")

    def test_the_families_come_once_after_the_hosts(self):
        text = self.scrape()
        names = {name for name, _ in parse_exposition(text) if name.startswith("pixconv_")}
        self.assertEqual(names, FAMILIES)
        for family in FAMILIES:
            self.assertEqual(text.count(f"# TYPE {family} "), 1, family)
        self.assertGreater(text.index("# HELP pixconv_"), text.index("# HELP lumohost_build_info "))
        self.assertIn("# HELP lumotest_", text)  # the other file's families too

    def test_they_move_as_a_known_set_of_requests_asks(self):
        # A file read within a second of its last change serves its request and is not
        # kept: wait until this one has been left alone that long.
        self.assertTrue(wait_until(lambda: time.time() - os.stat(self.page).st_ctime > 1.5))
        tile = f"{DLL}/iiif/3/{'0/m.tif'.encode().hex()}.0/0,0,20,10/max/0"
        before = parse_exposition(self.scrape())
        self.get(f"{tile}/default.png")  # the page decoded whole, the image kept
        self.get(f"{tile}/default.png")  # the kept image
        self.get(f"{tile}/default.jpg")  # another image of the kept page
        self.get(f"{DLL}/getImage?filename={urllib.parse.quote(self.page)}")  # a picture
        after = parse_exposition(self.scrape())

        def delta(name, **labels):
            return sample(after, name, **labels) - sample(before, name, **labels)
        expected = {  # cache: (hits, misses)
            "tilecache": (1, 2), "decodedpages": (1, 1), "levels": (1, 1)}
        for cache, counts in expected.items():
            with self.subTest(cache):
                self.assertEqual((delta("pixconv_cache_hits_total", cache=cache),
                                  delta("pixconv_cache_misses_total", cache=cache)), counts)
        for path, count in (("page", 1), ("region", 0), ("picture", 1)):
            with self.subTest(path):
                self.assertEqual(delta("pixconv_decodings_total", path=path), count)
                self.assertEqual(delta("pixconv_decoding_seconds_total", path=path) > 0, count > 0)
        self.assertGreater(sample(after, "pixconv_cache_bytes", cache="tilecache"), 0)
        self.assertEqual(sample(after, "pixconv_decode_memory_bytes", state="in_use"), 0)
        self.assertEqual(sample(after, "pixconv_decode_memory_bytes", state="budget"), 64 << 20)


if __name__ == "__main__":
    main()
