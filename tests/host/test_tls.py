"""HTTPS on a --tls-listen listener with a certificate made by the test (openssl)."""
import ssl
import subprocess
import unittest

from hostlib import MOUNT, HostTestCase, TempDir, main, request, run_host


def make_certificate(dir):
    cert, key = dir.join("cert.pem"), dir.join("key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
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


if __name__ == "__main__":
    main()
