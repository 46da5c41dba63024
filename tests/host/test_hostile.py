"""Clients that misbehave on purpose, over raw sockets: request smuggling, slow heads,
floods from one address, old TLS, oversized heads, and limits that must hold at start."""
import select
import socket
import subprocess
import time
import unittest

from hostlib import (MOUNT, Host, HostTestCase, TempDir, main, raw_exchange, request,
                     run_host, status_of, wait_until)
from test_tls import make_certificate

ECHO = MOUNT.encode() + b"/echo"


def head(method=b"GET", target=ECHO, headers=b"Host: a\r\n"):
    return method + b" " + target + b" HTTP/1.1\r\n" + headers + b"\r\n"


def closed_by_peer(sock):
    """Whether the other end closed or reset the connection without sending anything;
    reads nothing."""
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def statuses(raw):
    """Every status line in raw bytes, in order."""
    return [int(line.split(b" ")[1]) for line in raw.split(b"\r\n")
            if line.startswith(b"HTTP/1.1 ")]


class SmugglingTest(HostTestCase):
    """Framing that a proxy in front could read otherwise: refused, the connection closed,
    and the request hidden behind it never answered."""

    SMUGGLED = head(target=ECHO + b"?smuggled")

    def test_ambiguous_framing_is_refused_and_closes(self):
        cases = {
            "length and chunked": (b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                   b"0\r\n\r\n", 400),
            "two lengths": (b"Content-Length: 0\r\nContent-Length: 5\r\n", b"", 400),
            "space before colon": (b"Content-Length : 30\r\n", b"", 400),
            "tab in a name": (b"X-A\tB: 1\r\n", b"", 400),
            "unknown coding": (b"Transfer-Encoding: xchunked\r\n", b"abc", 501),
            "coding list": (b"Transfer-Encoding: gzip, chunked\r\n", b"0\r\n\r\n", 501),
            "two codings": (b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                            b"0\r\n\r\n", 400),
            # libmicrohttpd keeps blanks after a value: it would wait for the body's end.
            "chunked and a space": (b"Transfer-Encoding: chunked \r\n", b"0\r\n\r\n", 400),
            "chunked and a tab": (b"Transfer-Encoding: chunked\t\r\n", b"0\r\n\r\n", 400),
            "bare CR in a value": (b"X-A: 1\rContent-Length: 30\r\n", b"", 400),
        }
        for name, (headers, body, status) in cases.items():
            with self.subTest(name):
                data = head(b"POST", headers=b"Host: a\r\n" + headers) + body + self.SMUGGLED
                started = time.monotonic()
                answer = raw_exchange(self.port, data, timeout=20)
                self.assertLess(time.monotonic() - started, 15, "no hang")
                self.assertEqual(statuses(answer), [status])
                self.assertIn(b"Connection: close", answer)
                self.assertNotIn(b"smuggled", answer)

    def test_host_refusals_close_the_connection(self):
        cases = {
            "two Hosts": b"Host: a\r\nHost: b\r\n",
            "no Host": b"",
            "two ports": b"Host: x:9200:1\r\n",
            "open bracket": b"Host: [::1\r\n",
            "a colon alone": b"Host: :\r\n",
        }
        for name, headers in cases.items():
            with self.subTest(name):
                answer = raw_exchange(self.port, head(headers=headers) + self.SMUGGLED, timeout=20)
                self.assertEqual(statuses(answer), [400])
                self.assertIn(b"Connection: close", answer)
                self.assertNotIn(b"smuggled", answer)

    def test_equal_lengths_and_plain_chunked_bodies_still_pass(self):
        data = head(b"POST", headers=b"Host: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n"
                    b"Connection: close\r\n") + b"abc"
        self.assertEqual(statuses(raw_exchange(self.port, data)), [200])
        data = head(b"POST", target=MOUNT.encode() + b"/big",
                    headers=b"Host: a\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n")
        self.assertEqual(statuses(raw_exchange(self.port, data + b"3\r\nabc\r\n0\r\n\r\n")), [200])


class ForwardingHeaderTest(HostTestCase):
    """A client behind a trusted proxy (here the test itself, on 127.0.0.1) forges the
    kind of forwarding header that the proxy does not write: only the chosen kind counts,
    and a request that names no client comes from nobody --restrict lets in, never from
    the proxy's own address."""

    ADMIN = MOUNT + "/echo/admin"

    @classmethod
    def set_up_class(cls, dir):
        args = ["--trusted-proxy", "127.0.0.1", "--restrict", f"{cls.ADMIN}=127.0.0.0/8"]
        cls.x_forwarded = cls.start_host(*args)
        cls.forwarded = cls.start_host(*args, "--forwarded-header", "forwarded")

    def test_only_the_chosen_header_names_the_client(self):
        x, std = self.x_forwarded, self.forwarded
        cases = [
            # host, headers, status of the restricted path, REMOTE_ADDR
            (x, {}, 403, "unknown"),
            (x, {"Forwarded": "for=127.0.0.5"}, 403, "unknown"),
            (x, {"X-Forwarded-For": "192.0.2.1", "Forwarded": "for=127.0.0.5"}, 403,
             "192.0.2.1"),
            (x, {"X-Forwarded-For": "127.0.0.5", "Forwarded": ""}, 200, "127.0.0.5"),
            (x, {"X-Forwarded-For": "127.0.0.5", "X-Forwarded-Proto": ""}, 400, None),
            (std, {}, 403, "unknown"),
            (std, {"X-Forwarded-For": "127.0.0.5"}, 403, "unknown"),
            (std, {"Forwarded": "for=127.0.0.5", "X-Forwarded-For": "192.0.2.1"}, 200,
             "127.0.0.5"),
            (std, {"Forwarded": "for=192.0.2.1;for=127.0.0.5"}, 400, None),
            (std, {"Forwarded": "for=\"\""}, 400, None),
            (std, {"Forwarded": "for=127.0.0.5, proto=https"}, 403, "unknown"),
        ]
        for host, headers, status, client in cases:
            kind = "forwarded" if host is std else "x-forwarded"
            with self.subTest(kind=kind, headers=headers):
                self.assertEqual(request(host.port(), "GET", self.ADMIN, headers=headers).status,
                                 status)
                reply = request(host.port(), "GET", MOUNT + "/echo", headers=headers)
                if client is None:
                    self.assertEqual(reply.status, 400)
                else:
                    self.assertEqual(reply.json()["variables"]["REMOTE_ADDR"], client)


class HeadLimitsTest(HostTestCase):
    """Heads up to the documented limits are served; larger ones get 414 or 431, never a
    silent close. Under AddressSanitizer the host must also end without a leak."""

    def test_heads_within_the_limits_are_served(self):
        fields = b"&".join(b"f%d=1" % i for i in range(482))
        many = b"&" * 20000
        cases = {
            "482 fields": head(target=ECHO + b"?" + fields),
            "20000 empty fields": head(target=ECHO + b"?" + many),
            "32 KiB target": head(target=ECHO + b"?" + b"q" * (32 * 1024 - len(ECHO) - 1)),
            "200 header lines": head(headers=b"Host: a\r\n" + b"a: 1\r\n" * 198),
            "30 KiB header": head(headers=b"Host: a\r\nX-Big: " + b"z" * 30000 + b"\r\n"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                answer = raw_exchange(self.port, data[:-2] + b"Connection: close\r\n\r\n")
                self.assertEqual(status_of(answer), 200)
        reply = request(self.port, "GET", MOUNT + "/echo?" + fields.decode())
        self.assertEqual(reply.json()["lpszQueryString"], fields.decode())

    def test_heads_beyond_the_limits_get_an_answer(self):
        cases = {
            "long target": (head(target=ECHO + b"?" + b"q" * 33000), 414),
            "very long target": (head(target=ECHO + b"?" + b"&" * 70000), 414),
            "201 header lines": (head(headers=b"Host: a\r\n" + b"a: 1\r\n" * 200), 431),
            "thousands of header lines": (head(headers=b"Host: a\r\n" + b"a:\r\n" * 6000), 431),
            "long header": (head(headers=b"Host: a\r\nX-Big: " + b"z" * 40000 + b"\r\n"), 431),
            "long content type": (head(headers=b"Host: a\r\nContent-Type: " + b"t" * 5000 +
                                       b"\r\n"), 431),
        }
        for name, (data, status) in cases.items():
            with self.subTest(name):
                answer = raw_exchange(self.port, data)
                self.assertEqual(status_of(answer), status)
                self.assertIn(b"</html>", answer)


class SlowClientTest(unittest.TestCase):
    def test_a_head_that_trickles_in_is_cut_off_at_its_deadline(self):
        with Host("--header-timeout", "2") as host:
            with socket.create_connection(("127.0.0.1", host.port()), timeout=30) as sock:
                sock.sendall(b"GET " + ECHO + b" HTTP/1.1\r\nHost: a\r\n")
                started = time.monotonic()
                closed = False
                while time.monotonic() - started < 20:
                    try:
                        sock.sendall(b"X-Slow: 1\r\n")
                    except OSError:
                        closed = True
                        break
                    sock.settimeout(0.3)
                    try:
                        if sock.recv(1024) == b"":
                            closed = True
                            break
                    except socket.timeout:
                        pass
                self.assertTrue(closed)
                self.assertLess(time.monotonic() - started, 6)
            # A kept-alive connection gets the same deadline for its next head.
            with socket.create_connection(("127.0.0.1", host.port()), timeout=30) as sock:
                sock.sendall(head())
                self.assertEqual(status_of(sock.recv(65536)), 200)
                started = time.monotonic()
                sock.sendall(b"GET " + ECHO + b" HTTP/1.1\r\n")
                self.assertEqual(sock.recv(1024), b"")
                self.assertLess(time.monotonic() - started, 6)

    def test_fresh_clients_are_served_while_200_trickling_sockets_are_open(self):
        with Host("--listen", "0.0.0.0:0", "--max-connections", "512", listen=False) as host:
            port = host.port()
            trickling = []
            try:
                for _ in range(200):
                    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                    sock.sendall(b"GET " + ECHO + b" HTTP/1.1\r\n")
                    trickling.append(sock)
                # One address holds at most 64 connections: the rest are closed at once,
                # well before the head's deadline closes those 64 too.
                def closed():
                    return sum(closed_by_peer(sock) for sock in trickling)
                self.assertTrue(wait_until(lambda: closed() >= len(trickling) - 64, timeout=8),
                                f"{closed()} closed")
                self.assertEqual(len(trickling) - closed(), 64)
                # Another client address is served at once.
                with socket.create_connection(("127.0.0.1", port), timeout=10,
                                              source_address=("127.0.0.2", 0)) as fresh:
                    fresh.sendall(head(headers=b"Host: a\r\nConnection: close\r\n"))
                    self.assertEqual(status_of(fresh.recv(65536)), 200)
            finally:
                for sock in trickling:
                    sock.close()


class TlsVersionTest(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        cert, key = make_certificate(dir)
        return ["--tls-listen", "127.0.0.1:0", "--cert", cert, "--key", key]

    def handshake(self, *args):
        """Whether openssl s_client completes a handshake with these arguments."""
        result = subprocess.run(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{self.host.port(1)}", *args],
            input=b"", capture_output=True, timeout=30)
        return result.returncode == 0 and b"Cipher is (NONE)" not in result.stdout

    def test_only_tls_12_and_13_with_forward_secret_aead_ciphers(self):
        legacy = "DEFAULT:@SECLEVEL=0"
        self.assertFalse(self.handshake("-tls1", "-cipher", legacy))
        self.assertFalse(self.handshake("-tls1_1", "-cipher", legacy))
        self.assertFalse(self.handshake("-tls1_2", "-cipher", "AES128-SHA:" + "@SECLEVEL=0"))
        self.assertFalse(self.handshake("-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"))
        self.assertTrue(self.handshake("-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"))
        self.assertTrue(self.handshake("-tls1_3"))

    def test_tls_priorities_can_be_set_and_are_checked_at_start(self):
        dir = TempDir()
        try:
            cert, key = make_certificate(dir)
            status, _, err = run_host("--tls-listen", "127.0.0.1:0", "--cert", cert, "--key", key,
                                      "--tls-priorities", "NO-SUCH-PRIORITY")
            self.assertEqual(status, 2)
            self.assertIn("--tls-priorities", err)
        finally:
            dir.cleanup()


class StartLimitsTest(unittest.TestCase):
    def test_threads_above_the_pool_are_refused_at_start(self):
        status, _, err = run_host("--threads", "40")
        self.assertEqual(status, 2)
        self.assertIn("at most 32", err)


class FailedCallTest(unittest.TestCase):
    def test_a_failed_extension_call_leaves_one_line_on_stderr(self):
        with Host() as host:
            self.assertEqual(request(host.port(), "HEAD", MOUNT + "/nowhere").status, 500)
        self.assertIn(f"lumohost: HEAD {MOUNT}/nowhere: the extension mounted at {MOUNT} "
                      "reported failure", host.stderr_text)


if __name__ == "__main__":
    main()
