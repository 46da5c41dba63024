"""HTTPS on a --tls-listen listener with a certificate made by the test (openssl), and
listeners given by a host name that resolves to several addresses."""
import ssl
import subprocess
import unittest

from hostlib import MOUNT, HostTestCase, TempDir, main, request, run_host


def make_certificate(dir):
    cert, key = dir.join("cert.pem"), dir.join("key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost"],
                   check=True, capture_output=True)
    return cert, key


class TlsTest(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        cls.cert, key = make_certificate(dir)
        dir.write("docroot/page.html", b"<p>tls</p>")
        return ["--tls-listen", "127.0.0.1:0", "--cert", cls.cert, "--key", key,
                "--docroot", dir.join("docroot")]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.plain_port = cls.host.port(0)
        cls.tls_port = cls.host.port(1)
        cls.context = ssl.create_default_context(cafile=cls.cert)

    def test_listener_urls(self):
        self.assertTrue(self.host.urls[0].startswith("http://127.0.0.1:"))
        self.assertTrue(self.host.urls[1].startswith("https://127.0.0.1:"))

    def test_extension_sees_https(self):
        reply = request(self.tls_port, "GET", MOUNT + "/echo?x=1", tls_context=self.context)
        self.assertEqual(reply.status, 200)
        v = reply.json()["variables"]
        self.assertEqual(v["HTTPS"], "on")
        self.assertEqual(v["SERVER_PORT_SECURE"], "1")
        self.assertEqual(v["SERVER_PORT"], str(self.tls_port))
        self.assertEqual(v["QUERY_STRING"], "x=1")

    def test_plain_listener_beside_it_stays_plain(self):
        v = request(self.plain_port, "GET", MOUNT + "/echo").json()["variables"]
        self.assertEqual(v["HTTPS"], "off")

    def test_static_file_and_large_body_over_tls(self):
        reply = request(self.tls_port, "GET", "/page.html", tls_context=self.context)
        self.assertEqual(reply.body, b"<p>tls</p>")
        body = bytes(range(256)) * 400
        reply = request(self.tls_port, "POST", MOUNT + "/big", body=body, tls_context=self.context)
        self.assertEqual(reply.json()["received"], len(body))

    def test_plain_http_on_the_tls_port_gets_no_page(self):
        with self.assertRaises(Exception):
            request(self.tls_port, "GET", MOUNT + "/echo")


class TlsStartTest(unittest.TestCase):
    def test_missing_certificate_stops_the_start(self):
        dir = TempDir()
        try:
            cert, key = make_certificate(dir)
            missing = dir.join("missing-cert.pem")
            status, _, err = run_host("--tls-listen", "127.0.0.1:0", "--cert", missing,
                                      "--key", key)
            self.assertEqual(status, 2)
            self.assertIn(missing, err)
            status, _, err = run_host("--tls-listen", "127.0.0.1:0", "--cert", cert)
            self.assertEqual(status, 2)
            self.assertIn("--key", err)
            # A key that is not PEM.
            bad_key = dir.write("bad-key.pem", b"not a key")
            status, _, err = run_host("--tls-listen", "127.0.0.1:0", "--cert", cert,
                                      "--key", bad_key)
            self.assertEqual(status, 2)
            self.assertIn("--tls-listen", err)
        finally:
            dir.cleanup()


def private_hosts(dir, text):
    """A launcher that runs lumohost with text as its /etc/hosts (a user and mount
    namespace of its own), or None where the machine allows no such namespace."""
    hosts = dir.write("hosts", text.encode())
    launcher = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
    try:
        probe = subprocess.run(launcher + ["true"], capture_output=True, timeout=60)
    except FileNotFoundError:
        return None
    return launcher if probe.returncode == 0 else None


class HostNameTest(HostTestCase):
    """A name that resolves to 127.0.0.1 and ::1 listens on both, each address logged
    with its port; "@443" and TLS hold for each."""

    @classmethod
    def set_up_class(cls, dir):
        launcher = private_hosts(dir, "127.0.0.1 localhost\n::1 localhost\n")
        if launcher is None:
            raise unittest.SkipTest("no user namespace for a private /etc/hosts")
        cls.cert, key = make_certificate(dir)
        cls.start_host("--listen", "localhost:0@443", "--tls-listen", "localhost:0",
                       "--cert", cls.cert, "--key", key, listen=False, launcher=launcher)

    def test_each_address_is_bound_and_logged(self):
        schemes_and_hosts = sorted(url.rsplit(":", 1)[0] for url in self.host.urls)
        self.assertEqual(schemes_and_hosts, ["http://127.0.0.1", "http://[::1]",
                                             "https://127.0.0.1", "https://[::1]"])
        reported = [line for line in self.host.stdout_lines if "(SERVER_PORT 443)" in line]
        self.assertEqual(len(reported), 2, self.host.stdout_lines)

    def test_every_address_answers_as_its_listener(self):
        context = ssl.create_default_context(cafile=self.cert)
        for index, url in enumerate(self.host.urls):
            with self.subTest(url=url):
                address = url.split("//")[1].rsplit(":", 1)[0].strip("[]")
                tls = url.startswith("https:")
                reply = request(self.host.port(index), "GET", MOUNT + "/echo", host=address,
                                tls_context=context if tls else None)
                variables = reply.json()["variables"]
                self.assertEqual(variables["REMOTE_ADDR"], address)
                self.assertEqual(variables["HTTPS"], "on")  # TLS, or a reported 443
                expected_port = str(self.host.port(index)) if tls else "443"
                self.assertEqual(variables["SERVER_PORT"], expected_port)


if __name__ == "__main__":
    main()
