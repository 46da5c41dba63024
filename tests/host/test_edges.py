"""Edge hardening of the host and --restrict: Host header check,
body and header size limits, paths that try to leave a mount, stalled clients."""
import socket
import time
import unittest

from hostlib import (MOUNT, Host, HostTestCase, TempDir, connect, main, raw_exchange,
                     request, status_of)


def raw_request(port, target, host_lines="Host: localhost\r\n", extra="",
                version="HTTP/1.1", method="GET"):
    data = f"{method} {target} {version}\r\n{host_lines}{extra}Connection: close\r\n\r\n"
    return raw_exchange(port, data.encode())


class EdgeTest(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        dir.write("docroot/page.html", b"<p>page</p>")
        dir.write("secret.txt", b"secret")
        return ["--docroot", dir.join("docroot"), "--max-body", "1000", "--timeout", "2"]

    def test_host_header_with_a_bad_character_gets_400(self):
        for host in ["a b", "a<b", "evil.com/x", "a\"b", "x'y", "a%41", "a@b", "a,b"]:
            with self.subTest(host=host):
                reply = request(self.port, "GET", MOUNT + "/echo", headers={"Host": host})
                self.assertEqual(reply.status, 400)

    def test_host_header_with_allowed_characters_passes(self):
        for host in ["viewer-1.example_net:8080", "[::1]:80", "LOCALHOST", ""]:
            with self.subTest(host=host):
                reply = request(self.port, "GET", MOUNT + "/echo", headers={"Host": host})
                self.assertEqual(reply.status, 200)

    def test_missing_or_repeated_host_gets_400(self):
        self.assertEqual(status_of(raw_request(self.port, MOUNT + "/echo", host_lines="")), 400)
        twice = "Host: a\r\nHost: b\r\n"
        self.assertEqual(status_of(raw_request(self.port, MOUNT + "/echo", host_lines=twice)),
                         400)
        # HTTP/1.0 needs no Host.
        self.assertEqual(status_of(raw_request(self.port, MOUNT + "/echo", host_lines="",
                                               version="HTTP/1.0")), 200)

    def test_body_over_the_limit_gets_413(self):
        reply = request(self.port, "POST", MOUNT + "/big", body=b"x" * 1001)
        self.assertEqual(reply.status, 413)
        reply = request(self.port, "POST", MOUNT + "/big", body=b"x" * 1000)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.json()["received"], 1000)

    def test_large_declared_body_gets_413_without_sending_it(self):
        data = (f"POST {MOUNT}/big HTTP/1.1\r\nHost: localhost\r\n"
                f"Content-Length: 100000000\r\n\r\n").encode()
        self.assertEqual(status_of(raw_exchange(self.port, data)), 413)

    def test_chunked_body_over_the_limit_is_refused(self):
        data = (f"POST {MOUNT}/big HTTP/1.1\r\nHost: localhost\r\n"
                f"Transfer-Encoding: chunked\r\n\r\n").encode()
        data += b"".join(b"190\r\n" + b"y" * 400 + b"\r\n" for _ in range(5)) + b"0\r\n\r\n"
        self.assertEqual(status_of(raw_exchange(self.port, data)), 413)

    def test_dot_dot_above_the_root_gets_400(self):
        for target in ["/../secret.txt", "/%2e%2e/secret.txt", "/a/../../secret.txt",
                       MOUNT + "/../../../secret.txt"]:
            with self.subTest(target=target):
                self.assertEqual(status_of(raw_request(self.port, target)), 400)

    def test_encoded_slash_and_dot_dot_stay_inside(self):
        # Decoded once: "/scripts/test.dll/../../secret.txt" is "/secret.txt" in the docroot.
        for target in [MOUNT + "%2F..%2F..%2Fsecret.txt", MOUNT + "/x%2F..%2F..%2F..%2Fsecret.txt"]:
            with self.subTest(target=target):
                answer = raw_request(self.port, target)
                self.assertNotEqual(status_of(answer), 200)
                self.assertNotIn(b"secret", answer.split(b"\r\n\r\n", 1)[1])

    def test_encoded_nul_or_control_character_gets_400(self):
        for target in ["/page.html%00.txt", MOUNT + "/echo%00", MOUNT + "/echo%0d%0aX: y"]:
            with self.subTest(target=target):
                self.assertEqual(status_of(raw_request(self.port, target)), 400)

    def test_percent_in_query_is_left_alone(self):
        reply = request(self.port, "GET", MOUNT + "/echo?id=%00%ZZ%")
        self.assertEqual(reply.json()["lpszQueryString"], "id=%00%ZZ%")

    def test_oversized_header_is_refused(self):
        answer = raw_request(self.port, MOUNT + "/echo", extra="X-Big: " + "z" * 40000 + "\r\n")
        self.assertEqual(status_of(answer), 431)

    def test_oversized_request_line_is_refused(self):
        answer = raw_request(self.port, MOUNT + "/echo?" + "q" * 40000)
        self.assertEqual(status_of(answer), 414)

    def test_stalled_client_is_disconnected(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            sock.sendall(b"GET " + MOUNT.encode() + b"/echo HTTP/1.1\r\nHost: loc")
            started = time.monotonic()
            self.assertEqual(sock.recv(1024), b"")  # closed by the server, not by our timeout
            self.assertLess(time.monotonic() - started, 25)

    def test_idle_keep_alive_connection_is_closed_after_the_timeout(self):
        conn = connect(self.port)
        self.assertEqual(request(self.port, "GET", MOUNT + "/echo", connection=conn).status, 200)
        conn.sock.settimeout(30)
        self.assertEqual(conn.sock.recv(1024), b"")
        conn.close()


class RestrictTest(unittest.TestCase):
    def test_restricted_paths_answer_403_and_loopback_passes(self):
        dir = TempDir()
        try:
            dir.write("docroot/admin/x.txt", b"x")
            with Host("--docroot", dir.join("docroot"),
                      "--restrict", MOUNT + "/echo=10.0.0.0/8,192.168.0.0/16",
                      "--restrict", MOUNT + "/sizes=127.0.0.0/8,::1",
                      "--restrict", "/admin=10.1.2.3") as host:
                port = host.port()
                self.assertEqual(request(port, "GET", MOUNT + "/echo").status, 403)
                # Letter case, repeated "/" and dot segments do not get around it.
                for target in ["/SCRIPTS/Test.DLL/ECHO", "//scripts//test.dll//echo",
                               "/scripts/x/../test.dll/./echo", MOUNT + "/echo/more"]:
                    with self.subTest(target=target):
                        self.assertEqual(request(port, "GET", target).status, 403)
                self.assertEqual(request(port, "GET", MOUNT + "/sizes").status, 200)
                self.assertEqual(request(port, "GET", MOUNT + "/header").status, 404)
                self.assertEqual(request(port, "GET", "/admin/x.txt").status, 403)
        finally:
            dir.cleanup()

    def test_ipv4_mapped_client_counts_as_ipv4(self):
        try:
            probe = socket.socket(socket.AF_INET6)
            probe.bind(("::", 0))
            probe.close()
        except OSError:
            self.skipTest("no IPv6 on this machine")
        with Host("--listen", "[::]:0", "--restrict", MOUNT + "/echo=127.0.0.0/8",
                  listen=False) as host:
            reply = request(host.port(), "GET", MOUNT + "/echo")
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.json()["variables"]["REMOTE_ADDR"], "127.0.0.1")


if __name__ == "__main__":
    main()
