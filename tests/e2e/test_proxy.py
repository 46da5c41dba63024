"""The viewer in the deployments real sites use, over real HTTP with the real extensions:
lumohost speaking TLS itself, and two lumohost backends behind a real nginx that ends
TLS (the README's recipe, read from the README itself), with forged forwarding headers
from clients; backends that share the converter's grants through one secret file; and
lumocode's codes on a port-443 listener.

Environment (set by CMake): LUMOHOST, LUMOCODE, LUMO_SAMPLE_DIR (build/sample), and the
variables that tests/host/hostlib.py reads.
"""
import datetime
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, HostTestCase, TempDir, main, request, wait_until  # noqa: E402
from test_tls import make_certificate  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
LUMOCODE = os.environ["LUMOCODE"]
VIEWER = "/scripts/lumoweb.dll"
SCRIPTS = os.path.join(SAMPLE, "scripts")
DOCROOT = os.path.join(SAMPLE, "docroot")
README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
MOUNTS = ["--mount", f"{VIEWER}={SCRIPTS}/lumoweb.so",
          "--mount", f"/scripts/pixconv.exe={SCRIPTS}/pixconv.so",
          "--mount", f"/scripts/pixconv.dll={SCRIPTS}/pixconv.so"]


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def links(page):
    return re.findall(r'URLArray\[\d+\] = "([^"]*)"', page.decode("latin-1"))


def get(url, context=None, source=None, headers=None):
    """One GET to an absolute http(s) URL, optionally from a given source address."""
    parts = urllib.parse.urlsplit(url)
    port = parts.port or (443 if parts.scheme == "https" else 80)
    target = parts.path + ("?" + parts.query if parts.query else "")
    sock = socket.create_connection(("127.0.0.1", port), timeout=30,
                                    source_address=(source, 0) if source else None)
    if parts.scheme == "https":
        sock = context.wrap_socket(sock, server_hostname=parts.hostname)
    head = f"GET {target} HTTP/1.1\r\nHost: {parts.netloc}\r\nConnection: close\r\n"
    for name, value in (headers or {}).items():
        head += f"{name}: {value}\r\n"
    sock.sendall((head + "\r\n").encode("latin-1"))
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    return status, head.decode("latin-1"), body


def readme_recipe():
    """The README's nginx recipe (the locations of a server block), sent to the upstream."""
    with open(README, encoding="utf-8") as readme:
        found = re.search(r"For nginx \(this recipe.*?```nginx\n(.*?)```", readme.read(), re.S)
    assert found, "the README has no nginx recipe"
    recipe = found[1]
    assert "proxy_pass http://127.0.0.1:8080;" in recipe, recipe
    return recipe.replace("http://127.0.0.1:8080", "http://lumoweb")


NGINX_CONF = """
master_process off;
daemon off;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  upstream lumoweb {{
    server 127.0.0.1:{backend_a};
    server 127.0.0.1:{backend_b};
  }}
  server {{
    listen 127.0.0.1:{public_port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
{recipe}
  }}
  # The same proxy as a site on port 443 would be: the backends see 443 and ask for codes.
  server {{
    listen 127.0.0.1:{secure_port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    location /scripts/ {{
      proxy_pass http://lumoweb;
      proxy_set_header Host $host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto $scheme;
      proxy_set_header X-Forwarded-Host $host;
      proxy_set_header X-Forwarded-Port 443;
      proxy_set_header Forwarded "";
    }}
  }}
  # A common setup that is less careful: X-Forwarded-For only, the client's Forwarded
  # header passed on as it came, and the admin paths not kept away.
  server {{
    listen 127.0.0.1:{loose_port};
    location /scripts/ {{
      proxy_pass http://lumoweb;
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    }}
  }}
}}
"""


def stop_nginx(nginx):
    nginx.terminate()
    nginx.wait(30)
    nginx.stderr.close()


class BehindNginx(HostTestCase):
    @classmethod
    def set_up_class(cls, dir):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            raise unittest.SkipTest("nginx is not installed")
        cls.cert, key = make_certificate(dir)
        cls.context = ssl.create_default_context(cafile=cls.cert)
        # Only the admin path is restricted, to one of the test's client addresses.
        args = ["--trusted-proxy", "127.0.0.1", "--restrict", f"{VIEWER}/info=127.0.0.2",
                "--docroot", DOCROOT, *MOUNTS]
        cls.backends = [cls.start_host(*args, "--access-log", dir.join(f"access-{i}.log"),
                                       mount=False) for i in range(2)]
        cls.public_port, cls.secure_port, cls.loose_port = free_port(), free_port(), free_port()
        nginx_dir = dir.join("nginx")
        os.makedirs(nginx_dir)
        with open(os.path.join(nginx_dir, "nginx.conf"), "w") as conf:
            conf.write(NGINX_CONF.format(dir=nginx_dir, cert=cls.cert, key=key,
                                         recipe=readme_recipe(),
                                         public_port=cls.public_port,
                                         secure_port=cls.secure_port,
                                         loose_port=cls.loose_port,
                                         backend_a=cls.backends[0].port(),
                                         backend_b=cls.backends[1].port()))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        cls.nginx = subprocess.Popen([nginx, "-p", nginx_dir, "-e", f"{nginx_dir}/error.log",
                                      "-c", f"{nginx_dir}/nginx.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(stop_nginx, cls.nginx)

        def up():
            try:
                socket.create_connection(("127.0.0.1", cls.public_port), timeout=1).close()
                return True
            except OSError:
                return False
        if not wait_until(up, timeout=30):
            raise AssertionError("nginx did not start")
        cls.base = f"https://localhost:{cls.public_port}"

    def list_page(self, **kwargs):
        status, _, body = get(f"{self.base}{VIEWER}/ShowImage?id=10001", self.context, **kwargs)
        self.assertEqual(status, 200)
        return body

    def test_links_point_at_the_proxy_and_pictures_load_through_it(self):
        page_links = links(self.list_page())
        self.assertEqual(len(page_links), 3)
        for link in page_links:
            self.assertTrue(link.startswith(f"{self.base}/scripts/pixconv.exe/getImage?"), link)
        status, head, body = get(page_links[0] + "&width=100", self.context)
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: image/png", head)
        self.assertTrue(body.startswith(b"\x89PNG"))

    def fetch(self, address):
        """A GET through the public server of an address on it, its body read in full."""
        self.assertTrue(address.startswith(f"{self.base}/"), address)
        return request(self.public_port, "GET", address[len(self.base):], host="localhost",
                       tls_context=self.context)

    def assert_docroot_file(self, address, name):
        reply = self.fetch(address)
        self.assertEqual(reply.status, 200, address)
        with open(os.path.join(DOCROOT, name), "rb") as served:
            self.assertEqual(reply.body, served.read(), address)

    def test_the_docroot_answers_through_the_proxy(self):
        for path, name in [("/", "index.html"), ("/images/nopic.png", "images/nopic.png")]:
            with self.subTest(path):
                self.assert_docroot_file(f"{self.base}{path}", name)

    def test_the_list_page_offers_the_zoom_view_through_the_proxy(self):
        script = "openseadragon/openseadragon.min.js"
        if not os.path.exists(os.path.join(DOCROOT, script)):
            self.skipTest("the build has no OpenSeadragon")
        page = self.list_page()
        self.assertIn(f'"/{script}"'.encode(), page)
        self.assert_docroot_file(f"{self.base}/{script}", script)
        self.assert_docroot_file(f"{self.base}/openseadragon/images/zoomin_rest.png",
                                 "openseadragon/images/zoomin_rest.png")
        # The zoom view's lookup of the G4 page leads to its image service, and a tile loads.
        lookup = links(page)[1].replace("/getImage?", "/iiif/3/lookup?", 1)
        reply = self.fetch(lookup)
        self.assertEqual(reply.status, 303, reply.body[:300])
        info = self.fetch(reply.header("Location"))
        self.assertEqual(info.status, 200)
        service = info.json()["id"]
        tile = info.json()["tiles"][0]["width"]
        reply = self.fetch(f"{service}/0,0,{tile},{tile}/{tile},/0/default.jpg")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "image/jpeg")
        self.assertTrue(reply.body.startswith(b"\xff\xd8"))

    def test_an_id_with_nothing_stored_redirects_to_the_no_image_picture(self):
        reply = self.fetch(f"{self.base}{VIEWER}/ShowImage?id=99999")
        self.assertEqual(reply.status, 302)
        self.assert_docroot_file(urllib.parse.urljoin(f"{self.base}/", reply.header("Location")),
                                 "images/nopic.png")

    def test_a_link_made_through_one_backend_is_served_by_the_other(self):
        logs = [self.dir.join(f"access-{index}.log") for index in range(2)]
        for log, backend in zip(logs, self.backends):
            os.remove(log)
            backend.send_signal(signal.SIGHUP)  # reopens the log: a new, empty file
        self.assertTrue(wait_until(lambda: all(os.path.exists(log) for log in logs), timeout=10))
        link = links(self.list_page())[1]
        self.assertEqual(get(link + "&width=50", self.context)[0], 200)

        def lines(index):
            with open(self.dir.join(f"access-{index}.log")) as log:
                return log.read()
        self.assertTrue(wait_until(lambda: "getImage" in lines(0) + lines(1), timeout=10))
        page_backend = 0 if "ShowImage" in lines(0) else 1
        self.assertIn("getImage", lines(1 - page_backend))
        self.assertNotIn("getImage", lines(page_backend))

    def test_forged_forwarding_headers_from_a_client_change_nothing(self):
        forged = {"X-Forwarded-For": "127.0.0.2", "X-Forwarded-Host": "evil.example",
                  "X-Forwarded-Proto": "http", "X-Forwarded-Port": "1",
                  "Forwarded": "for=127.0.0.2;proto=http;host=evil.example"}
        for link in links(self.list_page(headers=forged)):
            self.assertTrue(link.startswith(f"{self.base}/scripts/pixconv.exe/"), link)
        # The backends judge the real client, whatever it claims to be.
        info = f"{self.base}{VIEWER}/info"
        backend_info = f"http://127.0.0.1:{self.backends[0].port()}{VIEWER}/info"
        self.assertEqual(get(backend_info, source="127.0.0.3",
                             headers={"X-Forwarded-For": "127.0.0.2"})[0], 403)
        self.assertEqual(get(backend_info, source="127.0.0.2")[0], 200)
        # Through nginx the admin path is blocked for everybody.
        self.assertEqual(get(info, self.context, source="127.0.0.2")[0], 403)

    def test_the_admin_paths_are_denied_through_the_proxy(self):
        # The backends restrict only /info: these would be answered if nginx passed them on.
        for path in ("showlogs", "LOGGING", "%73howlogs"):
            with self.subTest(path):
                self.assertEqual(self.fetch(f"{self.base}{VIEWER}/{path}").status, 403)

    def test_a_forged_forwarded_header_through_a_proxy_that_passes_it_on_changes_nothing(self):
        info = f"http://127.0.0.1:{self.loose_port}{VIEWER}/info"
        forged = {"Forwarded": "for=127.0.0.2"}
        self.assertEqual(get(info, source="127.0.0.3", headers=forged)[0], 403)
        self.assertEqual(get(info, source="127.0.0.3", headers={"Forwarded": ""})[0], 403)
        # The client the proxy names in X-Forwarded-For is the one judged.
        self.assertEqual(get(info, source="127.0.0.2")[0], 200)
        self.assertEqual(get(info, source="127.0.0.2", headers={"Forwarded": "for=1.2.3.4"})[0],
                         200)

    def test_restrict_judges_the_real_client_behind_the_proxy(self):
        # A proxy that passes the info path on, straight to a backend: the client's own
        # address decides, not the proxy's.
        backend = f"http://127.0.0.1:{self.backends[0].port()}{VIEWER}/info"
        trusted = {"X-Forwarded-For": "127.0.0.2"}
        self.assertEqual(get(backend, headers=trusted)[0], 200)
        self.assertEqual(get(backend, headers={"X-Forwarded-For": "127.0.0.3"})[0], 403)
        self.assertEqual(get(backend, headers={"X-Forwarded-For": "not an address"})[0], 400)

    def test_a_request_straight_to_a_backend_with_forged_headers_changes_nothing(self):
        backend = f"http://127.0.0.1:{self.backends[0].port()}"
        forged = {"X-Forwarded-Host": "evil.example", "X-Forwarded-Proto": "https",
                  "Forwarded": "for=127.0.0.2;host=evil.example;proto=https"}
        status, _, body = get(f"{backend}{VIEWER}/ShowImage?id=10001", source="127.0.0.2",
                              headers=forged)
        self.assertEqual(status, 200)
        for link in links(body):
            self.assertTrue(link.startswith(f"{backend}/scripts/pixconv.exe/"), link)

    def test_a_proxy_on_port_443_makes_the_backends_ask_for_codes(self):
        base = f"https://localhost:{self.secure_port}"
        status, _, body = get(f"{base}{VIEWER}/ShowImage?id=10001", self.context)
        self.assertIn(b"SECURITY ERROR", body)
        address = subprocess.run([LUMOCODE, "--url", base, "10001"], check=True,
                                 capture_output=True, text=True).stdout.strip()
        status, _, body = get(address, self.context)
        page_links = links(body)
        self.assertEqual(len(page_links), 3)
        # The public port is 443: the links name no port (the test reaches them at its own).
        self.assertTrue(page_links[0].startswith("https://localhost/scripts/pixconv.exe/"))
        picture = page_links[0].replace("https://localhost/", f"{base}/") + "&width=60"
        self.assertEqual(get(picture, self.context)[0], 200)


class GrantsAcrossBackends(HostTestCase):
    """Backends as behind one load balancer, each seeing port 443 (@443) and with its own
    scripts folder: two read one grant secret file, the third makes its own secret."""

    @classmethod
    def set_up_class(cls, dir):
        secret = dir.write("grant-secret", os.urandom(32))
        os.chmod(secret, 0o600)
        with open(os.path.join(SCRIPTS, "pixconv.inf")) as sample:
            settings = sample.read().rstrip("\n") + "\n"

        def backend(name, extra_settings):
            folder = dir.join(name)
            os.makedirs(folder)
            os.symlink(os.path.join(SCRIPTS, "pixconv.so"), os.path.join(folder, "pixconv.so"))
            with open(os.path.join(folder, "pixconv.inf"), "w") as inf:
                inf.write(settings + extra_settings)
            return cls.start_host("--listen", "127.0.0.1:0@443",
                                  "--mount", f"{VIEWER}={SCRIPTS}/lumoweb.so",
                                  "--mount", f"/scripts/pixconv.exe={folder}/pixconv.so",
                                  mount=False, listen=False)
        shared = f"grantsecretfile={secret}\n"
        cls.maker, cls.sharer, cls.loner = (backend("a", shared), backend("b", shared),
                                            backend("c", ""))

    def test_a_grant_holds_on_the_backends_that_read_the_same_secret_file(self):
        code = subprocess.run([LUMOCODE, "10001"], check=True, capture_output=True,
                              text=True).stdout.strip()
        query = urllib.parse.urlencode({"id": "10001", "Security": code})
        page = request(self.maker.port(), "GET", f"{VIEWER}/ShowImage?{query}").body
        link = urllib.parse.urlsplit(links(page)[0])
        coded = request(self.maker.port(), "GET", f"{link.path}?{link.query}&width=60")
        self.assertEqual(coded.status, 200)
        cookie = (coded.header("Set-Cookie") or "").split(";")[0]
        self.assertTrue(cookie.startswith("lumogrant_"), cookie)
        uncoded = f"{link.path}?{re.sub(r'&Security=[^&]*', '', link.query)}&width=60"
        self.assertNotIn("Security", uncoded)
        cases = [("same secret, no cookie", self.sharer, {}, 403),
                 ("same secret, the cookie", self.sharer, {"Cookie": cookie}, 200),
                 ("own secret, the cookie", self.loner, {"Cookie": cookie}, 403)]
        for name, backend, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(request(backend.port(), "GET", uncoded, headers=headers).status,
                                 status)


class TlsListener(unittest.TestCase):
    def test_links_follow_the_scheme_of_each_listener(self):
        dir = TempDir()
        try:
            cert, key = make_certificate(dir)
            context = ssl.create_default_context(cafile=cert)
            with Host("--tls-listen", "127.0.0.1:0", "--cert", cert, "--key", key, *MOUNTS,
                      mount=False) as host:
                plain, tls = host.port(0), host.port(1)
                body = request(plain, "GET", f"{VIEWER}/ShowImage?id=10001").body
                self.assertTrue(links(body)[0].startswith(f"http://127.0.0.1:{plain}/"))
                body = request(tls, "GET", f"{VIEWER}/ShowImage?id=10001", host="localhost",
                               tls_context=context).body
                page_links = links(body)
                self.assertTrue(page_links[0].startswith(f"https://localhost:{tls}/scripts/"))
                status, head, _ = get(page_links[0], context)
                self.assertEqual(status, 200)
                redirect = request(tls, "GET", f"{VIEWER}/getImage?filename=a.tif&page=0",
                                   host="localhost", tls_context=context)
                self.assertTrue(redirect.header("Location").startswith(
                    f"https://localhost:{tls}/"))
        finally:
            dir.cleanup()


class Lumocode(unittest.TestCase):
    def check(self, code, identifier):
        return subprocess.run([LUMOCODE, "--check", code, identifier], capture_output=True,
                              text=True)

    def test_codes_are_accepted_on_a_port_443_listener(self):
        dir = TempDir()
        try:
            cert, key = make_certificate(dir)
            context = ssl.create_default_context(cafile=cert)
            with Host("--tls-listen", "127.0.0.1:0@443", "--cert", cert, "--key", key, *MOUNTS,
                      mount=False, listen=False) as host:
                code = subprocess.run([LUMOCODE, "10001"], check=True, capture_output=True,
                                      text=True).stdout.strip()
                query = urllib.parse.urlencode({"id": "10001", "Security": code})
                body = request(host.port(), "GET", f"{VIEWER}/ShowImage?{query}",
                               host="localhost", tls_context=context).body
                self.assertEqual(len(links(body)), 3)
                self.assertEqual(self.check(code, "10001").returncode, 0)
        finally:
            dir.cleanup()

    def test_check_names_the_rule_that_refuses(self):
        stale = security_code("10001", datetime.datetime.now() - datetime.timedelta(minutes=16))
        fresh = security_code("10001")
        cases = [(stale, "10001", "Image Security has timed out."),
                 (fresh, "10002", 'Image ID "10002" did not match the Security ID "10001'),
                 ("short", "10001", "Security code is in the wrong format.")]
        for code, identifier, reason in cases:
            with self.subTest(reason):
                result = self.check(code, identifier)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout.strip(), f"refused: {reason}")

    def test_bad_command_lines_get_status_2(self):
        for args in ([], ["--url", "x"], ["--check", "a"], ["-x"]):
            with self.subTest(args):
                self.assertEqual(subprocess.run([LUMOCODE, *args], capture_output=True)
                                 .returncode, 2)


if __name__ == "__main__":
    main()
