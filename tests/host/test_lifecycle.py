"""Start, stop and limits of lumohost: --help, start failures with exit status 2, the
clean stop on SIGTERM and SIGINT with requests in flight, the --threads bound, and the
access log with its reopening on SIGHUP."""
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from hostlib import (EXTENSION, INCOMPLETE_EXTENSION, LUMOHOST, MOUNT, Host, TempDir,
                     connect, main, request, run_host, temp_dir, wait_until)


class StartTest(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)

    def test_help(self):
        process = subprocess.run([LUMOHOST, "--help"], capture_output=True, timeout=60)
        self.assertEqual(process.returncode, 0)
        text = process.stdout.decode()
        for option in ["--listen", "--tls-listen", "--cert", "--key", "--docroot", "--mount",
                       "--threads", "--max-body", "--access-log", "--restrict", "@PORT"]:
            self.assertIn(option, text)

    def test_bad_command_lines(self):
        for args in [["--nonsense"], ["--threads"], ["--threads", "0"], ["--threads", "x"],
                     ["--listen", "127.0.0.1"], ["--listen", "127.0.0.1:70000"],
                     ["--listen", "127.0.0.1:80@0"], ["--mount", "noslash=x.so"],
                     ["--mount", "/=x.so"], ["--restrict", "/a=300.1.1.1"],
                     ["--restrict", "/a=10.0.0.0/33"], ["--tls-listen", "127.0.0.1:0"]]:
            with self.subTest(args=args):
                status, _, err = run_host(*args, mount=False)
                self.assertEqual(status, 2)
                self.assertIn("lumohost:", err)

    def test_missing_extension_file(self):
        missing = self.dir.join("nothing.so")
        status, _, err = run_host("--mount", f"/x={missing}", mount=False)
        self.assertEqual(status, 2)
        self.assertIn(missing, err)

    def test_extension_whose_version_call_fails(self):
        status, _, err = run_host(env={"LUMO_TEST_EXT_FAIL_VERSION": "1"})
        self.assertEqual(status, 2)
        self.assertIn(EXTENSION, err)
        self.assertIn("GetExtensionVersion", err)

    def test_extension_without_an_entry_point(self):
        status, _, err = run_host("--mount", f"/x={INCOMPLETE_EXTENSION}", mount=False)
        self.assertEqual(status, 2)
        self.assertIn(INCOMPLETE_EXTENSION, err)
        self.assertIn("TerminateExtension", err)
        self.assertIn("undefined symbol", err)  # the loader's own text

    def test_failed_start_terminates_extensions_already_loaded(self):
        marker = self.dir.join("terminated.txt")
        status, _, err = run_host("--mount", f"/x={INCOMPLETE_EXTENSION}",
                                  env={"LUMO_TEST_EXT_TERMINATE_FILE": marker})
        self.assertEqual(status, 2)
        with open(marker) as f:
            self.assertEqual(f.read(), "terminated running=0\n")

    def test_missing_docroot_and_unwritable_log(self):
        missing = self.dir.join("no-docroot")
        status, _, err = run_host("--docroot", missing)
        self.assertEqual(status, 2)
        self.assertIn(missing, err)
        log = self.dir.join("no-dir", "access.log")
        status, _, err = run_host("--access-log", log)
        self.assertEqual(status, 2)
        self.assertIn(log, err)

    def test_port_in_use(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            status, _, err = run_host("--listen", f"127.0.0.1:{port}")
            self.assertEqual(status, 2)
            self.assertIn(f"127.0.0.1:{port}", err)


class StopTest(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)
        self.marker = self.dir.join("terminated.txt")

    def slow_requests(self, port, count, ms):
        results = [None] * count

        def one(i):
            try:
                reply = request(port, "GET", f"{MOUNT}/slow?ms={ms}")
                results[i] = (reply.status, reply.json())
            except Exception as error:  # noqa: BLE001 - reported by the assertion below
                results[i] = error
        threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        return threads, results

    def check_stop_with_requests_in_flight(self, number):
        host = Host(env={"LUMO_TEST_EXT_TERMINATE_FILE": self.marker}).start()
        port = host.port()
        threads, results = self.slow_requests(port, 4, 3000)

        def all_inside():
            return request(port, "GET", MOUNT + "/running").json()["running"] == 4
        self.assertTrue(wait_until(all_inside))
        host.send_signal(number)
        # The listening socket closes at once: no new connections.
        self.assertTrue(wait_until(lambda: not can_connect(port), timeout=10))
        for thread in threads:
            thread.join(60)
        self.assertEqual(host.wait(), 0, host.stderr_text)
        for result in results:
            self.assertIsInstance(result, tuple, result)
            self.assertEqual(result[0], 200)
            self.assertEqual(result[1]["slept"], 3000)
        # TerminateExtension ran after the last call had returned.
        with open(self.marker) as f:
            self.assertEqual(f.read(), "terminated running=0\n")
        self.assertTrue(any(line.endswith("lumohost: stopped") for line in host.stdout_lines))

    def test_sigterm_lets_requests_in_flight_finish(self):
        self.check_stop_with_requests_in_flight(signal.SIGTERM)

    def test_sigint_lets_requests_in_flight_finish(self):
        self.check_stop_with_requests_in_flight(signal.SIGINT)

    def test_idle_keep_alive_connection_does_not_hold_the_stop(self):
        host = Host("--timeout", "600").start()
        conn = connect(host.port())
        self.assertEqual(request(host.port(), "GET", MOUNT + "/echo", connection=conn).status, 200)
        started = time.monotonic()
        self.assertEqual(host.stop(), 0, host.stderr_text)
        self.assertLess(time.monotonic() - started, 20)
        conn.close()

    def test_threads_bound_makes_requests_wait_not_fail(self):
        with Host("--threads", "2") as host:
            started = time.monotonic()
            threads, results = self.slow_requests(host.port(), 6, 400)
            for thread in threads:
                thread.join(120)
            elapsed = time.monotonic() - started
            for result in results:
                self.assertIsInstance(result, tuple, result)
                self.assertEqual(result[0], 200)
            self.assertEqual(max(r[1]["most_at_once"] for r in results), 2)
            self.assertGreaterEqual(elapsed, 3 * 0.4)


def can_connect(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


COMBINED = re.compile(
    r'^(?P<addr>\S+) - - \[\d{2}/\w{3}/\d{4}:\d{2}:\d{2}:\d{2} [+-]\d{4}\] '
    r'"(?P<request>[^"]*)" (?P<status>\d{3}) (?P<bytes>\d+) "(?P<referer>[^"]*)" '
    r'"(?P<agent>[^"]*)" "(?P<status_text>[^"]*)" "(?P<outcome>[^"]*)"$')


class AccessLogTest(unittest.TestCase):
    def test_combined_format_and_reopen_on_sighup(self):
        dir = TempDir()
        try:
            log = dir.join("access.log")
            dir.write("docroot/a.txt", b"12345")
            with Host("--access-log", log, "--docroot", dir.join("docroot")) as host:
                port = host.port()
                request(port, "GET", MOUNT + "/header?q=%22x",
                        headers={"Referer": "http://ref/", "User-Agent": 'agent "quoted"'})
                request(port, "HEAD", "/a.txt")
                request(port, "GET", "/a.txt")
                request(port, "GET", MOUNT + "/error")
                self.assertTrue(wait_until(lambda: line_count(log) == 4))
                with open(log) as f:
                    text = f.read()
                lines = [COMBINED.match(line) for line in text.splitlines()]
                self.assertTrue(all(lines), text)
                # A line is written when its answer has gone out, so their order may vary.
                by_request = {(m["request"], m["status"]): m for m in lines}
                first = by_request[(f"GET {MOUNT}/header?q=%22x HTTP/1.1", "404")]
                self.assertEqual(first["addr"], "127.0.0.1")
                self.assertEqual(first["bytes"], "6")
                self.assertEqual(first["referer"], "http://ref/")
                self.assertEqual(first["agent"], r"agent \x22quoted\x22")
                self.assertEqual(first["status_text"], "404 Custom Missing")
                self.assertEqual(by_request[("HEAD /a.txt HTTP/1.1", "200")]["bytes"], "0")
                self.assertEqual(by_request[("GET /a.txt HTTP/1.1", "200")]["bytes"], "5")
                self.assertIn((f"GET {MOUNT}/error HTTP/1.1", "500"), by_request)

                os.rename(log, log + ".1")
                host.send_signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: os.path.exists(log)))
                request(port, "GET", "/a.txt")
                self.assertTrue(wait_until(lambda: line_count(log) == 1))
                self.assertEqual(line_count(log + ".1"), 4)
        finally:
            dir.cleanup()


def line_count(path):
    try:
        with open(path) as f:
            return len(f.readlines())
    except FileNotFoundError:
        return -1


if __name__ == "__main__":
    main()
