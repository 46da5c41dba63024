"""The viewer extension as users reach it: lumohost over the sample installation on
free loopback ports, real HTTP, the real lumoweb.so.

Environment (set by CMake): LUMOHOST, LUMO_SAMPLE_DIR (build/sample), and the variables
that tests/host/hostlib.py reads. With LUMO_TEST_CACHES=off the extension runs from a copy
of the sample's scripts folder whose settings turn every cache off: the answers must be
the same.
"""
import atexit
import base64
import datetime
import os
import re
import shutil
import signal
import ssl
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, HostTestCase, TempDir, main, request  # noqa: E402
from pictures import decode_png, gradient, tiff_file  # noqa: E402
from test_tls import make_certificate  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER = "/scripts/lumoweb.dll"
CONVERTER = "/scripts/pixconv.exe"


def caches_settings():
    """The settings lines that turn every cache off with LUMO_TEST_CACHES=off, else none."""
    if os.environ.get("LUMO_TEST_CACHES") != "off":
        return ""
    return "\nlistingcache=0\ninfocache=0\ntemplatecache=0\npagecache=0\n"


def scripts_folder():
    """The folder the extension runs from: the sample's, or a copy with the caches off."""
    if not caches_settings():
        return os.path.join(SAMPLE, "scripts")
    copy = tempfile.mkdtemp(prefix="lumo-e2e-")
    atexit.register(shutil.rmtree, copy, True)
    shutil.copytree(os.path.join(SAMPLE, "scripts"), copy, dirs_exist_ok=True)
    with open(os.path.join(copy, "pixconv.inf"), "a", encoding="latin-1") as settings:
        settings.write(caches_settings())
    return copy


MOUNT = f"{VIEWER}={scripts_folder()}/lumoweb.so"
DOCROOT = os.path.join(SAMPLE, "docroot")


def security_code(identifier, moment=None):
    """A code as the codes' wire format defines it: the plain text "<id>yyyymmddhhnnss"
    XORed with 0xA5, in base64 ("=" is one of the filler characters)."""
    stamp = (moment or datetime.datetime.now()).strftime("%Y%m%d%H%M%S")
    plain = f"<{identifier}>{stamp}".encode("latin-1")
    return base64.b64encode(bytes(b ^ 0xA5 for b in plain)).decode()


def viewer_arguments(*args):
    """lumohost's arguments for the viewer over the sample, and args."""
    return ["--docroot", DOCROOT, "--mount", MOUNT, *args]


def viewer_host(*args, listen=True):
    return Host(*viewer_arguments(*args), mount=False, listen=listen)


class ViewerOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        return viewer_arguments("--max-body", "200000")

    def get(self, target, **kwargs):
        return request(self.port, "GET", target, **kwargs)

    def test_list_page_of_a_sample_id_links_every_page_to_the_converter(self):
        reply = self.get(f"{VIEWER}/ShowImage?id=10001")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/html")
        page = reply.body.decode("latin-1")
        stem = f"http://127.0.0.1:{self.port}/scripts/pixconv.exe/getImage?filename="
        for index in range(3):
            self.assertIn(f' URLArray[{index}] = "{stem}', page)
            self.assertIn(f"&page={index}&Security=", page)
        self.assertIn("<option>10001.tif [pg-3] (", page)
        self.assertNotIn("URLArray[3]", page)

    def test_nothing_stored_redirects_to_the_static_no_image_picture(self):
        reply = self.get(f"{VIEWER}/ShowImage?id=99999")
        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.header("Location"), "/images/nopic.png")
        picture = self.get("/images/nopic.png")
        self.assertEqual(picture.status, 200)
        self.assertEqual(picture.header("Content-Type"), "image/png")
        self.assertTrue(picture.body.startswith(b"\x89PNG"))

    def test_info_shows_the_mount_path_as_url_and_the_real_port(self):
        page = self.get(f"{VIEWER}/info?x=1").body.decode("latin-1")
        self.assertIn(f"<p><b>Your URL</b> {VIEWER}</p>", page)
        self.assertIn(f"<p><b>Server Port</b> {self.port}</p>", page)
        self.assertIn("<p><b>Path Info</b> /info</p>", page)
        self.assertIn("<p><b>Query</b> x=1</p>", page)

    def test_posted_option_behind_48_kib_of_body_is_read_through_the_server(self):
        body = "pad=" + "x" * 60000 + "&option=show"
        reply = request(self.port, "POST", f"{VIEWER}/logging", body=body,
                        headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(reply.status, 200)
        self.assertIn(b"<p><u>Log Entries</u></p>", reply.body)

    def test_refusals(self):
        # No action for the path: 404; an action's path with a method it does not take: 405.
        self.assertEqual(self.get(f"{VIEWER}/nothing").status, 404)
        head = request(self.port, "HEAD", f"{VIEWER}/ShowImage?id=10001")
        self.assertEqual((head.status, head.header("Allow")), (405, "GET"))
        self.assertEqual(self.get(f"{VIEWER}/info", headers={"Host": "bad host<"}).status, 400)
        oversized = request(self.port, "POST", f"{VIEWER}/logging", body="option=" + "x" * 200001)
        self.assertEqual(oversized.status, 413)

    def test_keep_alive_and_head(self):
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            for target in (f"{VIEWER}/info", f"{VIEWER}/ShowImage?id=10002", f"{VIEWER}/info"):
                self.assertEqual(request(self.port, "GET", target, connection=connection).status, 200)
            head = request(self.port, "HEAD", f"{VIEWER}/info", connection=connection)
            self.assertEqual(head.status, 200)
            self.assertEqual(head.body, b"")
            self.assertGreater(int(head.header("Content-Length")), 0)
        finally:
            connection.close()


class ViewerSettingsOverHttp(HostTestCase):
    """The sample with "alternates" set: an alt field naming another host counts as absent,
    and an id never acts as a pattern."""
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        scripts = dir.join("scripts")
        shutil.copytree(scripts_folder(), scripts)
        with open(os.path.join(scripts, "pixconv.inf"), "a", encoding="latin-1") as settings:
            settings.write("\nalternates=archive.example\n")
        return ["--docroot", DOCROOT, "--mount", f"{VIEWER}={scripts}/lumoweb.so"]

    def test_alternates_and_wildcards(self):
        cases = [  # query, where the browser is sent
            ("id=99999&alt1=//evil.example/", "/images/nopic.png"),
            ("id=99999&alt1=http://evil.example/scripts/", "/images/nopic.png"),
            ("id=99999&alt1=http://archive.example/scripts/",
             "http://archive.example/scripts/lumoweb.dll/ShowImage?"),
        ]
        for query, location in cases:
            with self.subTest(query=query):
                reply = request(self.port, "GET", f"{VIEWER}/ShowImage?{query}")
                self.assertEqual(reply.status, 302)
                self.assertTrue(reply.header("Location").startswith(location),
                                reply.header("Location"))
        for wildcard in ("1000*", "*", "1000%3F"):
            with self.subTest(id=wildcard):
                page = request(self.port, "GET", f"{VIEWER}/ShowImage?id={wildcard}")
                self.assertIn(b"Invalid Image Id", page.body)
                self.assertNotIn(b"URLArray[0]", page.body)


class MixedCaseStoreOverHttp(HostTestCase):
    """A store kept on a file system that ignored letter case, with "getpattern=**": names
    match the id in any case and the id's folder may be stored in another case. Every
    link of the list page reaches its page through the converter."""
    mount_test_extension = False
    FILES = {"SC/Scan 2024 Contract.tif": 2, "FA/fax0042.tif": 1, "ab/AB77d.tif": 3}

    @classmethod
    def host_arguments(cls, dir):
        store = dir.join("store")
        for path, pages in cls.FILES.items():
            dir.write(f"store/{path}", tiff_file([(gradient(40, 30), 8, None)] * pages))
        scripts = dir.join("scripts")
        os.makedirs(scripts)
        for name in ("lumoweb.so", "pixconv.so", "_templates"):
            os.symlink(os.path.join(SAMPLE, "scripts", name), os.path.join(scripts, name))
        dir.write("scripts/pixconv.inf",
                  f"getsource={store}/\ngetpattern=**\n{caches_settings()}".encode())
        return ["--docroot", DOCROOT, "--mount", f"{VIEWER}={scripts}/lumoweb.so",
                "--mount", f"{CONVERTER}={scripts}/pixconv.so"]

    def test_every_link_of_the_list_page_is_served(self):
        cases = [("SC", "SC/Scan 2024 Contract.tif"), ("fax0042", "FA/fax0042.tif"),
                 ("FAX0042", "FA/fax0042.tif"), ("ab77d", "ab/AB77d.tif")]
        for id, path in cases:
            with self.subTest(id=id):
                page = request(self.port, "GET", f"{VIEWER}/ShowImage?id={id}").body.decode("latin-1")
                links = re.findall(r' URLArray\[\d+\] = "http://127\.0\.0\.1:\d+(/[^"]*)"', page)
                self.assertEqual(len(links), self.FILES[path], page)
                folder, name = path.split("/")
                self.assertIn(f"<option>{name} [pg-" if len(links) > 1 else f"<option>{name} (", page)
                for number, link in enumerate(links):
                    self.assertIn(f"{folder}%5C{name.replace(' ', '%20').replace('.', '%2E')}"
                                  f"&page={number}&", link)
                    reply = request(self.port, "GET", link)
                    self.assertEqual(reply.status, 200, (link, reply.body[:200]))
                    self.assertEqual(reply.header("Content-Type"), "image/png")
                    self.assertEqual(decode_png(reply.body).rows, gradient(40, 30))


class SecurePort(unittest.TestCase):
    """On port 443 the list page asks for a fresh code for the id."""

    def test_tls_listener_reporting_443_checks_the_code(self):
        dir = TempDir()
        try:
            cert, key = make_certificate(dir)
            with viewer_host("--tls-listen", "127.0.0.1:0@443", "--cert", cert, "--key", key,
                             listen=False) as host:
                context = ssl.create_default_context(cafile=cert)
                port = host.port()
                refused = request(port, "GET", f"{VIEWER}/ShowImage?id=10001", tls_context=context)
                self.assertEqual(refused.status, 200)
                self.assertIn(b"SECURITY ERROR", refused.body)
                code = urllib.parse.quote(security_code("10001"), safe="")
                served = request(port, "GET", f"{VIEWER}/ShowImage?id=10001&Security={code}",
                                 tls_context=context).body.decode("latin-1")
                self.assertIn(' URLArray[2] = "https://127.0.0.1:', served)
                stale = security_code("10001", datetime.datetime.now() - datetime.timedelta(minutes=16))
                expired = request(port, "GET", f"{VIEWER}/ShowImage?id=10001&Security="
                                  + urllib.parse.quote(stale, safe=""), tls_context=context)
                self.assertIn(b"SECURITY ERROR", expired.body)
        finally:
            dir.cleanup()


class AdminPaths(unittest.TestCase):
    def test_restrict_refuses_other_networks_and_lets_loopback_through(self):
        with viewer_host("--restrict", f"{VIEWER}/showlogs=10.0.0.0/8",
                         "--restrict", f"{VIEWER}/info=127.0.0.0/8,::1") as host:
            self.assertEqual(request(host.port(), "GET", f"{VIEWER}/SHOWLOGS").status, 403)
            self.assertEqual(request(host.port(), "GET", f"{VIEWER}/info").status, 200)
            self.assertEqual(request(host.port(), "GET", f"{VIEWER}/ShowImage?id=10001").status, 200)


class Stopping(unittest.TestCase):
    def test_sigterm_with_requests_in_flight_lets_them_finish(self):
        host = viewer_host().start()
        port = host.port()
        statuses = []
        lock = threading.Lock()

        def client():
            for _ in range(20):
                try:
                    status = request(port, "GET", f"{VIEWER}/ShowImage?id=10001").status
                except OSError:
                    return  # the listener is closed: no new connections
                with lock:
                    statuses.append(status)

        clients = [threading.Thread(target=client) for _ in range(8)]
        for thread in clients:
            thread.start()
        while True:
            with lock:
                if len(statuses) >= 8:
                    break
            time.sleep(0.005)
        host.send_signal(signal.SIGTERM)
        for thread in clients:
            thread.join(60)
        self.assertEqual(host.wait(), 0, host.stderr_text)
        self.assertTrue(statuses)
        self.assertEqual(set(statuses) - {503}, {200})


if __name__ == "__main__":
    main()
