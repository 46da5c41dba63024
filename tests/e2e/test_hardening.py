"""The viewer against hostile requests, through lumohost and the real lumoweb.so: no
client header stands in for a server variable, redirects with control bytes, the error
page, the activity log under bursts, and "src" confined to the roots.

Environment (set by CMake): LUMOHOST, LUMO_SAMPLE_DIR (build/sample), and the variables
that tests/host/hostlib.py reads.
"""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import (Host, HostTestCase, TempDir, main, raw_exchange, request,  # noqa: E402
                     status_of)

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER = "/scripts/lumoweb.dll"
EVIL = 'x"</script><script>evil(1)</script>'


def installation(dir, settings):
    """A viewer installation in dir: the sample's extension and templates, own settings."""
    scripts = dir.join("scripts")
    os.makedirs(scripts)
    os.symlink(os.path.join(SAMPLE, "scripts", "lumoweb.so"), os.path.join(scripts, "lumoweb.so"))
    os.symlink(os.path.join(SAMPLE, "scripts", "_templates"), os.path.join(scripts, "_templates"))
    dir.write("scripts/pixconv.inf", settings.encode())
    return os.path.join(scripts, "lumoweb.so")


def viewer_arguments(extension=None):
    """lumohost's arguments that mount the extension (the sample's by default) at VIEWER."""
    extension = extension or os.path.join(SAMPLE, "scripts", "lumoweb.so")
    return ["--mount", f"{VIEWER}={extension}"]


def viewer_host(extension=None):
    return Host(*viewer_arguments(extension), mount=False)


class SampleViewerTest(HostTestCase):
    """Shares one host with the sample's viewer among the tests of a class."""

    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        return viewer_arguments()


class ClientHeadersTest(SampleViewerTest):
    def raw(self, target, version="HTTP/1.1", host_line="Host: 127.0.0.1\r\n", extra=""):
        data = (f"GET {target} {version}\r\n{host_line}Http-Host: {EVIL}\r\nUrl: /{EVIL}\r\n"
                f"Server-Name: {EVIL}\r\n{extra}Connection: close\r\n\r\n")
        return raw_exchange(self.port, data.encode())

    def test_an_oversized_host_is_refused(self):
        answer = self.raw(f"{VIEWER}/ShowImage?id=10001", host_line="Host: " + "a" * 4096 + "\r\n")
        self.assertEqual(status_of(answer), 400)
        self.assertNotIn(b"evil(", answer)

    def test_links_never_carry_a_client_header_that_shadows_a_variable(self):
        for version, host_line in [("HTTP/1.0", ""), ("HTTP/1.1", "Host: 127.0.0.1\r\n"),
                                   ("HTTP/1.1", "Host: \r\n")]:
            with self.subTest(version=version, host=host_line):
                answer = self.raw(f"{VIEWER}/ShowImage?id=10001", version, host_line)
                self.assertEqual(status_of(answer), 200)
                self.assertNotIn(b"evil(", answer)
                self.assertIn(f'URLArray[0] = "http://127.0.0.1'.encode(), answer)

    def test_the_redirect_to_the_converter_and_the_info_page_stay_clean(self):
        answer = self.raw(f"{VIEWER}/getImage?filename=a.tif&page=0", "HTTP/1.0", "")
        self.assertEqual(status_of(answer), 302)
        self.assertIn(f"Location: http://127.0.0.1:{self.port}/".encode(), answer)
        self.assertNotIn(b"evil(", answer)
        info = self.raw(f"{VIEWER}/info", "HTTP/1.0", "")
        self.assertIn(f"<p><b>Your URL</b> {VIEWER}</p>".encode(), info)
        self.assertNotIn(b"<script>evil", info)


class RedirectAndErrorPageTest(SampleViewerTest):
    def test_control_bytes_in_an_alternate_are_sent_encoded(self):
        cases = {"%01%7f%1bx": "http://a/%01%7F%1Bx", "%0d%0aSet-Cookie:%20x":
                 "http://a/%0D%0ASet-Cookie:%20x"}
        for alternate, location in cases.items():
            with self.subTest(alternate):
                reply = request(self.port, "GET", f"{VIEWER}/ShowImage?id=99999&alt=http://a/"
                                + alternate)
                self.assertEqual(reply.status, 302)
                self.assertTrue(reply.header("Location").startswith(location))
                self.assertIsNone(reply.header("Set-Cookie"))

    def test_the_decoding_error_is_escaped_on_the_error_page(self):
        reply = request(self.port, "GET", f"{VIEWER}/ShowImage?id=%<s")
        self.assertEqual(reply.status, 500)
        self.assertIn(b"Internal Application Error", reply.body)
        self.assertIn(b"(%&lt;s)", reply.body)
        self.assertNotIn(b"<s", reply.body)


class ActivityLogUnderBurstsTest(unittest.TestCase):
    """Bursts of concurrent requests make the extension build new pool instances."""

    def burst(self, port):
        gate = threading.Barrier(24)

        def client():
            gate.wait()
            request(port, "GET", f"{VIEWER}/ShowImage?id=10001")

        threads = [threading.Thread(target=client) for _ in range(24)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)

    def test_the_log_and_the_admins_switch_survive_new_instances(self):
        dir = TempDir()
        try:
            store = os.path.join(SAMPLE, "store") + "/"
            extension = installation(dir, f"getsource={store}\ngetpattern=**\nlogging=true\n")
            with viewer_host(extension) as host:
                port = host.port()
                request(port, "GET", f"{VIEWER}/logging?on")
                request(port, "GET", f"{VIEWER}/ShowImage?id=marker1")
                self.burst(port)
                log = request(port, "GET", f"{VIEWER}/showlogs").body
                self.assertIn(b"Image ID was marker1", log)
                self.assertEqual(log.count(b"First Touch."), 1)

                request(port, "GET", f"{VIEWER}/logging?off")
                self.burst(port)
                request(port, "GET", f"{VIEWER}/ShowImage?id=marker2")
                log = request(port, "GET", f"{VIEWER}/showlogs").body
                self.assertNotIn(b"marker2", log)
                self.assertIn(b"Image ID was marker1", log)
        finally:
            dir.cleanup()


class SourceRootsTest(HostTestCase):
    """With "sourceroots" the list page lists only inside the roots."""

    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store") + "/"
        cls.other = dir.join("other") + "/"
        with open(os.path.join(SAMPLE, "store", "10", "10001.tif"), "rb") as tiff:
            dir.write("store/10/10001.tif", tiff.read())
        dir.write("other/55/55001.jpg", b"\xff\xd8\xff")
        dir.write("outside/pass.jpg", b"\xff\xd8\xff")
        os.symlink(dir.join("outside"), dir.join("other", "escape"))
        cls.extension = installation(dir, f"getsource={cls.store}\ngetpattern=**\n"
                                     f"sourceroots={cls.other}\n")
        return viewer_arguments(cls.extension)

    def page(self, query):
        return request(self.port, "GET", f"{VIEWER}/ShowImage?{query}").body

    def test_sources_inside_the_roots_are_listed(self):
        self.assertIn(b"55001.jpg", self.page(f"id=55001&src={self.other}"))
        self.assertIn(b"10001.tif", self.page(f"id=10001&src={self.store}"))
        self.assertIn(b"10001.tif", self.page("id=10001"))
        # A folder inside a root that does not exist yet: nothing stored, no refusal.
        reply = request(self.port, "GET", f"{VIEWER}/ShowImage?id=77001&src={self.other}")
        self.assertEqual(reply.status, 302)

    def test_sources_outside_the_roots_are_refused(self):
        for source in ["/etc/", self.dir.join("outside") + "/", self.other + "escape/",
                       self.dir.join("other-sibling") + "/", self.dir.path + "/"]:
            with self.subTest(source):
                page = self.page(f"id=pass&ptn=x&src={source}")
                self.assertIn(b"Invalid Image Source", page)
                self.assertNotIn(b"pass", page.replace(b"Invalid", b""))

    def test_without_the_key_any_folder_stays_allowed(self):
        dir = TempDir()
        try:
            extension = installation(dir, "getpattern=**\n")
            dir.write("somewhere/pass.jpg", b"\xff\xd8\xff")
            with viewer_host(extension) as host:
                page = request(host.port(), "GET", f"{VIEWER}/ShowImage?id=pass&ptn=x&src="
                               + dir.join("somewhere") + "/").body
                self.assertIn(b"pass.jpg", page)
        finally:
            dir.cleanup()


if __name__ == "__main__":
    main()
