"""Fair shares of the host's work, over real sockets: a mount's limit keeps places free for
the other mounts, one client address cannot hold more than its share, and a request body
that trickles in cannot hold its connection past --body-timeout."""
import concurrent.futures
import json
import shutil
import socket
import time
import unittest

from hostlib import EXTENSION, Host, TempDir, main, wait_until

PICTURES = "/scripts/pixconv.dll"  # stands in for the converter, under its two mounts
PICTURES_TOO = "/scripts/pixconv.exe"
LIST = "/scripts/lumoweb.dll"      # another file: stands in for the list page


def from_address(port, address, target, timeout=60):
    """GETs target from the given loopback source address; (status, headers, seconds)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(address, 0)) as sock:
        sock.sendall(f"GET {target} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
    if not data:
        raise ConnectionError("closed without an answer")
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), head.decode("latin-1"), time.monotonic() - started, body


class FairPlaces(unittest.TestCase):
    def setUp(self):
        dir = TempDir()
        self.addCleanup(dir.cleanup)
        # The same extension under a second file name: a file of its own for the host.
        other = dir.join("other.so")
        shutil.copy(EXTENSION, other)
        self.mounts = ["--mount", f"{PICTURES}={EXTENSION}", "--mount", f"{PICTURES_TOO}={EXTENSION}",
                       "--mount", f"{LIST}={other}"]

    def test_a_mount_limit_keeps_places_for_the_other_mounts(self):
        with Host(*self.mounts, "--mount-limit", f"{PICTURES}=16", mount=False) as host:
            port = host.port()
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                # 32 slow pictures from 8 addresses, half under each of the two mounts.
                slow = [pool.submit(from_address, port, f"127.0.0.{2 + i % 8}",
                                    f"{(PICTURES, PICTURES_TOO)[i % 2]}/slow?ms=3000")
                        for i in range(32)]
                time.sleep(1)  # all 32 have arrived and wait or sleep
                status, _, seconds, _ = from_address(port, "127.0.0.20", f"{LIST}/echo")
                self.assertEqual(status, 200)
                self.assertLess(seconds, 1)
                answers = [f.result() for f in slow]
                self.assertEqual([a[0] for a in answers], [200] * 32)
                # Both mounts of the file share its 16 places.
                self.assertEqual(max(json.loads(a[3])["most_at_once"] for a in answers), 16)

    def test_a_client_beyond_its_share_waits_then_gets_503(self):
        with Host(*self.mounts, "--client-limit", "2", mount=False) as host:
            port = host.port()
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                held = [pool.submit(from_address, port, "127.0.0.2", f"{PICTURES}/slow?ms=12000")
                        for _ in range(2)]
                time.sleep(1)  # both are inside
                beyond = pool.submit(from_address, port, "127.0.0.2", f"{PICTURES}/slow?ms=0")
                # Another address is not held up by that client.
                self.assertEqual(from_address(port, "127.0.0.3", f"{LIST}/echo")[0], 200)
                status, head, seconds, _ = beyond.result()
                self.assertEqual(status, 503)
                self.assertIn("\r\nRetry-After: 1", head)
                self.assertGreaterEqual(seconds, 9)
                self.assertEqual([f.result()[0] for f in held], [200, 200])

    def test_a_trickling_body_is_cut_off_at_its_deadline(self):
        with Host(*self.mounts, "--body-timeout", "2", "--max-connections", "8",
                  mount=False) as host:
            port = host.port()
            trickling = []
            try:
                for i in range(8):
                    sock = socket.create_connection(("127.0.0.1", port), timeout=10,
                                                    source_address=(f"127.0.0.{2 + i}", 0))
                    sock.sendall(f"POST {LIST}/echo HTTP/1.1\r\nHost: a\r\n"
                                 "Content-Length: 100000\r\n\r\nx".encode())
                    trickling.append(sock)
                started = time.monotonic()

                def served():
                    for sock in trickling:  # a byte each, as the attack sends them
                        try:
                            sock.send(b"x")
                        except OSError:
                            pass
                    try:
                        answer = from_address(port, "127.0.0.30", f"{LIST}/echo", timeout=2)
                        return answer[0] == 200
                    except OSError:
                        return False

                self.assertTrue(wait_until(served, timeout=10, pause=0.5))
                self.assertGreater(time.monotonic() - started, 1)
            finally:
                for sock in trickling:
                    sock.close()


if __name__ == "__main__":
    main()
