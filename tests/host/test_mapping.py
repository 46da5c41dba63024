"""The mapping of an HTTP request onto the control block, the server variables and the
callbacks, and of the extension's answer back onto HTTP."""
import hashlib
import json
import os
import socket
import unittest

from hostlib import EXTENSION, MOUNT, Host, HostTestCase, connect, main, request, status_of


class MappingTest(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        os.makedirs(dir.join("docroot"))
        # The second listener reports 443, as behind a TLS-terminating proxy.
        return ["--listen", "127.0.0.1:0@443", "--docroot", dir.join("docroot")]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxied_port = cls.host.port(1)

    def echo(self, target, port=None, **kwargs):
        reply = request(port or self.port, kwargs.pop("method", "GET"), target, **kwargs)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def test_variables_of_a_plain_request(self):
        echo = self.echo(MOUNT + "/echo/more?a=1&b=%41+c&&d",
                         headers={"X-Test-Header": "hello", "User-Agent": "tester"})
        v = echo["variables"]
        self.assertEqual(v["URL"], MOUNT)
        self.assertEqual(v["SCRIPT_NAME"], MOUNT)
        self.assertEqual(echo["lpszPathInfo"], "/echo/more")
        self.assertEqual(v["PATH_INFO"], "/echo/more")
        self.assertEqual(echo["lpszPathTranslated"],
                         os.path.realpath(self.dir.join("docroot")) + "/echo/more")
        # The raw query, exactly as sent: nothing decoded.
        self.assertEqual(echo["lpszQueryString"], "a=1&b=%41+c&&d")
        self.assertEqual(v["QUERY_STRING"], "a=1&b=%41+c&&d")
        self.assertEqual(echo["lpszMethod"], "GET")
        self.assertEqual(v["REQUEST_METHOD"], "GET")
        self.assertEqual(v["SERVER_PROTOCOL"], "HTTP/1.1")
        self.assertEqual(v["SERVER_PORT"], str(self.port))
        self.assertEqual(v["SERVER_PORT_SECURE"], "0")
        self.assertEqual(v["HTTPS"], "off")
        self.assertEqual(v["SERVER_NAME"], "127.0.0.1")
        self.assertEqual(v["REMOTE_ADDR"], "127.0.0.1")
        self.assertEqual(v["REMOTE_HOST"], "127.0.0.1")
        self.assertEqual(v["HTTP_HOST"], f"127.0.0.1:{self.port}")
        self.assertEqual(v["HTTP_X_TEST_HEADER"], "hello")
        self.assertEqual(v["HTTP_USER_AGENT"], "tester")
        self.assertIn("HTTP_X_TEST_HEADER:hello\n", v["ALL_HTTP"])
        self.assertIn(f"HTTP_HOST:127.0.0.1:{self.port}\n", v["ALL_HTTP"])
        self.assertEqual(echo["cbTotalBytes"], 0)
        self.assertEqual(v["CONTENT_LENGTH"], "0")

    def test_empty_path_info_and_query(self):
        echo = self.echo(MOUNT)
        self.assertEqual(echo["lpszPathInfo"], "")
        self.assertEqual(echo["lpszQueryString"], "")
        self.assertEqual(echo["variables"]["URL"], MOUNT)

    def test_server_name_is_host_without_port(self):
        echo = self.echo(MOUNT + "/echo", headers={"Host": "viewer.example:8080"})
        self.assertEqual(echo["variables"]["SERVER_NAME"], "viewer.example")
        echo = self.echo(MOUNT + "/echo", headers={"Host": "[::1]:8080"})
        self.assertEqual(echo["variables"]["SERVER_NAME"], "[::1]")

    def test_reported_port_turns_https_on(self):
        v = self.echo(MOUNT + "/echo", port=self.proxied_port)["variables"]
        self.assertEqual(v["SERVER_PORT"], "443")
        self.assertEqual(v["SERVER_PORT_SECURE"], "1")
        self.assertEqual(v["HTTPS"], "on")

    def test_repeated_slashes_merge_before_mounts_match(self):
        echo = self.echo("//scripts///test.dll//echo//x")
        self.assertEqual(echo["variables"]["URL"], MOUNT)
        self.assertEqual(echo["lpszPathInfo"], "/echo/x")

    def test_dot_segments_resolve_before_mounts_match(self):
        echo = self.echo("/scripts/other/../test.dll/./echo")
        self.assertEqual(echo["lpszPathInfo"], "/echo")

    def test_path_info_is_decoded_once(self):
        # %2F becomes "/", %2541 becomes "%41" and stays so.
        echo = self.echo(MOUNT + "/echo/a%2Fb/c%2541")
        self.assertEqual(echo["lpszPathInfo"], "/echo/a/b/c%41")

    def test_mount_matches_whole_segments_only(self):
        self.assertEqual(request(self.port, "GET", MOUNT + "x/echo").status, 404)

    def test_post_fields(self):
        echo = self.echo(MOUNT + "/echo", method="POST", body=b"a=1&b=2",
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(echo["lpszContentType"], "application/x-www-form-urlencoded")
        self.assertEqual(echo["variables"]["CONTENT_TYPE"], "application/x-www-form-urlencoded")
        self.assertEqual(echo["variables"]["CONTENT_LENGTH"], "7")
        self.assertEqual(echo["cbTotalBytes"], 7)
        self.assertEqual(echo["cbAvailable"], 7)

    def test_get_server_variable_size_rules(self):
        reply = request(self.port, "GET", MOUNT + "/sizes")
        self.assertEqual(reply.body, b"ok")

    def big_body(self, size):
        data = hashlib.sha256(b"seed").digest() * (size // 32 + 1)
        return data[:size]

    def fnv1a(self, data):
        value = 1469598103934665603
        for byte in data:
            value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        return f"{value:016x}"

    def test_body_larger_than_48k_is_read_through_read_client(self):
        body = self.big_body(200 * 1024 + 17)
        reply = request(self.port, "POST", MOUNT + "/big", body=body)
        result = reply.json()
        self.assertEqual(result["total"], len(body))
        self.assertEqual(result["available"], 48 * 1024)
        self.assertEqual(result["received"], len(body))
        self.assertGreater(result["reads"], 0)
        self.assertEqual(result["fnv1a"], self.fnv1a(body))

    def test_chunked_body_is_gathered_before_the_call(self):
        body = self.big_body(60 * 1024)
        conn = connect(self.port)
        conn.putrequest("POST", MOUNT + "/big")
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        for start in range(0, len(body), 7000):
            piece = body[start:start + 7000]
            conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
        conn.send(b"0\r\n\r\n")
        result = conn.getresponse()
        data = json.loads(result.read())
        conn.close()
        self.assertEqual(data["received"], len(body))
        self.assertEqual(data["total"], len(body))
        self.assertEqual(data["fnv1a"], self.fnv1a(body))

    def test_error_without_output_gives_500_page(self):
        reply = request(self.port, "GET", MOUNT + "/error")
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.reason, "Internal Server Error")
        self.assertIn(b"500 Internal Server Error", reply.body)
        self.assertTrue(reply.header("Content-Type").startswith("text/html"))

    def test_unknown_path_gives_500(self):
        self.assertEqual(request(self.port, "GET", MOUNT + "/no-such-action").status, 500)

    def test_error_after_output_sends_that_output(self):
        reply = request(self.port, "GET", MOUNT + "/error-sent")
        self.assertEqual(reply.status, 503)
        self.assertEqual(reply.reason, "Service Unavailable")
        self.assertEqual(reply.body, b"busy")

    def test_header_status_reason_and_true_length(self):
        reply = request(self.port, "GET", MOUNT + "/header")
        self.assertEqual(reply.status, 404)
        # The standard phrase, not the extension's "Custom Missing".
        self.assertEqual(reply.reason, "Not Found")
        self.assertEqual(reply.header("X-Test"), "yes")
        self.assertEqual(reply.header("Content-Type"), "text/plain")
        self.assertEqual(reply.header_count("Content-Length"), 1)
        self.assertEqual(reply.header("Content-Length"), "6")
        self.assertEqual(reply.body, b"abcdef")

    def test_bad_header_calls_are_refused(self):
        result = request(self.port, "GET", MOUNT + "/header-bad").json()
        self.assertEqual(result["refused"], [True] * 9)
        self.assertTrue(result["good"])
        self.assertTrue(result["second_refused"])
        self.assertTrue(result["redirect_refused"])

    def test_redirect(self):
        reply = request(self.port, "GET", MOUNT + "/redirect?/images/nopic.png")
        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.header("Location"), "/images/nopic.png")

    def test_redirect_with_crlf_is_sent_encoded(self):
        reply = request(self.port, "GET", MOUNT + "/redirect-crlf")
        self.assertEqual(reply.status, 302)
        self.assertEqual(reply.header("Location"), "/x%0D%0ASet-Cookie:%20a=b")
        self.assertIsNone(reply.header("Set-Cookie"))

    def test_body_without_header_call(self):
        reply = request(self.port, "GET", MOUNT + "/no-header")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, b"raw body")

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        conn = connect(self.port)
        ports = set()
        for i in range(5):
            reply = request(self.port, "GET", f"{MOUNT}/echo?n={i}", connection=conn)
            self.assertEqual(reply.json()["lpszQueryString"], f"n={i}")
            self.assertNotEqual(reply.header("Connection"), "close")
            ports.add(conn.sock.getsockname()[1])
        conn.close()
        self.assertEqual(len(ports), 1)

    def test_head_sends_no_body(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            host = f"Host: 127.0.0.1:{self.port}\r\n"
            sock.sendall(f"HEAD {MOUNT}/header HTTP/1.1\r\n{host}\r\n"
                         f"GET {MOUNT}/header HTTP/1.1\r\n{host}Connection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        self.assertEqual(status_of(head), 404)
        self.assertIn(b"Content-Length: 6", head)
        # The next bytes are the second answer's status line: HEAD had no body.
        self.assertTrue(rest.startswith(b"HTTP/1.1 404"), rest[:40])
        self.assertTrue(rest.endswith(b"abcdef"))


class TwoMountsTest(unittest.TestCase):
    def test_longest_matching_mount_wins(self):
        inner = MOUNT + "/echo/inner"
        with Host("--mount", f"{inner}={EXTENSION}") as host:
            echo = request(host.port(), "GET", inner + "/echo").json()
            self.assertEqual(echo["variables"]["URL"], inner)
            self.assertEqual(echo["lpszPathInfo"], "/echo")
            echo = request(host.port(), "GET", MOUNT + "/echo/other").json()
            self.assertEqual(echo["variables"]["URL"], MOUNT)
            self.assertEqual(echo["lpszPathInfo"], "/echo/other")


class ThrowingExtensionTest(unittest.TestCase):
    """A C++ exception out of HttpExtensionProc is the extension's failure, as
    HSE_STATUS_ERROR is: what it sent before stands, else the host's 500 page; one line
    on standard error; the connection, the extension and the host serve on."""

    def test_a_throwing_call_fails_alone(self):
        cases = [  # kind, status, body
            ("std", 500, None),
            ("int", 500, None),
            ("after-header", 200, b"partial"),
        ]
        with Host() as host:
            port = host.port()
            conn = connect(port)
            try:
                self.assertEqual(request(port, "GET", MOUNT + "/echo", connection=conn).status, 200)
                local_port = conn.sock.getsockname()[1]
                for kind, status, body in cases:
                    with self.subTest(kind):
                        reply = request(port, "GET", f"{MOUNT}/throw?{kind}", connection=conn)
                        self.assertEqual(reply.status, status)
                        if body is None:
                            self.assertIn(b"500 Internal Server Error", reply.body)
                        else:
                            self.assertEqual(reply.body, body)
                        echo = request(port, "GET", MOUNT + "/echo?after", connection=conn)
                        self.assertEqual(echo.json()["lpszQueryString"], "after")
                        self.assertEqual(conn.sock.getsockname()[1], local_port, "reconnected")
                        self.assertEqual(request(port, "GET", MOUNT + "/echo").status, 200)
            finally:
                conn.close()
            self.assertIsNone(host.process.poll())
        # Stopped with status 0 (Host's exit checks it); a line for the thrown calls, at most
        # one a second.
        line = f"lumohost: GET {MOUNT}/throw: the extension mounted at {MOUNT} reported failure"
        self.assertIn(host.stderr_text.count(line), range(1, len(cases) + 1), host.stderr_text)


if __name__ == "__main__":
    main()
