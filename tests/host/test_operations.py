"""What an administrator reads off a running host: --health, --metrics, the host's own
stamped lines on standard error, and --check."""
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

from hostlib import (LUMOHOST, MOUNT, EXTENSION, Host, HostTestCase, TempDir, main, raw_exchange,
                     request, status_of, wait_until)

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d "


def samples(text):
    """The exposition's samples by their full name with labels."""
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    return values


class HealthAndMetricsTest(HostTestCase):
    @classmethod
    def host_arguments(cls, dir):
        cls.log = dir.join("access.log")
        dir.write("docroot/a.txt", b"abc")
        return ["--health", "/healthz", "--metrics", "/metrics", "--access-log", cls.log,
                "--docroot", dir.join("docroot")]

    def scrape(self):
        reply = request(self.port, "GET", "/metrics")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        return samples(reply.body.decode())

    def test_health_answers_ok_without_an_extension_or_a_log_line(self):
        for method in ("GET", "HEAD"):
            reply = request(self.port, method, "/healthz")
            self.assertEqual(reply.status, 200)
            self.assertEqual(reply.body, b"ok\n" if method == "GET" else b"")
        self.assertEqual(request(self.port, "POST", "/healthz", body="x").status, 405)
        request(self.port, "GET", "/a.txt")  # a logged request after the probes

        def log_text():
            with open(self.log) as log:
                return log.read()
        self.assertTrue(wait_until(lambda: "/a.txt" in log_text()), log_text())
        self.assertNotIn("/healthz", log_text())

    def test_metrics_count_a_known_set_of_requests(self):
        before = self.scrape()
        for _ in range(3):
            self.assertEqual(request(self.port, "GET", MOUNT + "/echo").status, 200)
        self.assertEqual(request(self.port, "GET", MOUNT + "/error").status, 500)
        self.assertEqual(request(self.port, "GET", "/a.txt").status, 200)
        self.assertEqual(request(self.port, "GET", "/missing").status, 404)
        after = self.scrape()

        def delta(name):
            return after.get(name, 0) - before.get(name, 0)
        changed = {name: delta(name) for name in after if delta(name)}
        self.assertEqual(delta(f'lumohost_requests_total{{mount="{MOUNT}",code="2xx"}}'), 3)
        self.assertEqual(delta(f'lumohost_requests_total{{mount="{MOUNT}",code="5xx"}}'), 1)
        # The static file, the 404 and the first scrape itself.
        self.assertEqual(delta('lumohost_requests_total{mount="-",code="2xx"}'), 2)
        self.assertEqual(delta('lumohost_requests_total{mount="-",code="4xx"}'), 1, changed)
        self.assertEqual(delta(f'lumohost_extension_call_duration_seconds_count{{mount="{MOUNT}"}}'), 4)
        self.assertEqual(delta(f'lumohost_extension_call_duration_seconds_bucket{{mount="{MOUNT}",le="+Inf"}}'), 4)
        self.assertEqual(delta(f'lumohost_extension_failures_total{{mount="{MOUNT}"}}'), 1)
        self.assertGreater(delta("lumohost_response_body_bytes_total"), 3)
        self.assertEqual(after["lumohost_requests_in_flight"], 1)  # the scrape
        self.assertGreaterEqual(after["lumohost_connections_open"], 1)
        self.assertIn('lumohost_build_info{version="', "".join(after))
        self.assertLess(abs(after["process_start_time_seconds"] - time.time()), 3600)

    def test_promtool_accepts_the_exposition(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.skipTest("promtool (Debian package prometheus) is not installed")
        text = request(self.port, "GET", "/metrics").body
        result = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class DrainTest(unittest.TestCase):
    def test_health_answers_503_while_the_host_stops(self):
        import http.client
        host = Host("--health", "/healthz").start()
        port = host.port()
        results = {}

        def slow():
            results["slow"] = request(port, "GET", MOUNT + "/slow?ms=4000").status

        probe = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        self.assertEqual(request(port, "GET", "/healthz", connection=probe).status, 200)
        worker = threading.Thread(target=slow)
        worker.start()
        self.assertTrue(wait_until(lambda: request(port, "GET", MOUNT + "/running",
                                                   connection=probe).json()["running"] == 1,
                                   timeout=20))
        host.send_signal(signal.SIGTERM)
        # The probe's connection was open before the stop; it is served until it closes.
        self.assertTrue(wait_until(lambda: request(port, "GET", "/healthz",
                                                   connection=probe).status == 503, timeout=20))
        worker.join(60)
        self.assertEqual(results.get("slow"), 200)
        self.assertEqual(host.wait(), 0)
        stop = [line for line in host.stdout_lines if "stopping on SIGTERM" in line]
        self.assertEqual(len(stop), 1)
        # The slow call at least; the probe's last answer may still be on its way out.
        self.assertGreaterEqual(int(re.search(r"with (\d+) requests in flight", stop[0]).group(1)), 1)


class HostLinesTest(unittest.TestCase):
    def test_stderr_lines_are_stamped_and_name_what_failed(self):
        with Host() as host:
            self.assertEqual(request(host.port(), "GET", MOUNT + "/error").status, 500)
            answer = raw_exchange(host.port(), b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n")
            self.assertEqual(status_of(answer), 400)
            data = (b"POST " + MOUNT.encode() + b" HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n"
                    b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            self.assertEqual(status_of(raw_exchange(host.port(), data)), 400)
        lines = host.stderr_text.splitlines()
        self.assertTrue(any(re.fullmatch(STAMP + f"lumohost: GET {MOUNT}/error: the extension "
                                         f"mounted at {MOUNT} reported failure \\(status 4\\)",
                                         line) for line in lines), lines)
        self.assertTrue(any(re.fullmatch(STAMP + r'lumohost: 400 for 127\.0\.0\.1 "GET / '
                                         r'HTTP/1\.1": invalid Host header', line)
                            for line in lines), lines)
        self.assertTrue(any("Content-Length together with Transfer-Encoding" in line
                            for line in lines), lines)
        self.assertTrue(all(re.match(STAMP, line) for line in host.stdout_lines))

    def test_under_systemd_the_journal_stamps_the_lines(self):
        with Host(env={"JOURNAL_STREAM": "8:12345"}) as host:
            request(host.port(), "GET", MOUNT + "/error")
        self.assertIn("lumohost: ready", host.stdout_lines)
        self.assertTrue(host.stderr_text.startswith("lumohost: GET "), host.stderr_text)


class CheckTest(unittest.TestCase):
    def run_check(self, *args):
        result = subprocess.run([LUMOHOST, "--check", *args], capture_output=True, text=True,
                                timeout=60)
        return result.returncode, result.stderr

    def test_a_sound_configuration_passes_and_binds_nothing(self):
        status, err = self.run_check("--listen", "127.0.0.1:1", "--mount", f"{MOUNT}={EXTENSION}")
        self.assertEqual((status, err), (0, ""))

    def test_host_problems_are_errors(self):
        dir = TempDir()
        try:
            cases = [
                (["--docroot", dir.join("missing")], "lumohost: error: --docroot "),
                (["--mount", f"{MOUNT}={dir.join('nothing.so')}"], f"lumohost: error: --mount {MOUNT}: "),
                (["--access-log", dir.join("no", "such", "access.log")], "lumohost: error: --access-log "),
            ]
            for args, line in cases:
                with self.subTest(line):
                    status, err = self.run_check(*args)
                    self.assertEqual(status, 1)
                    self.assertTrue(err.startswith(line), err)
                    self.assertEqual(len(err.splitlines()), 1, err)
        finally:
            dir.cleanup()


if __name__ == "__main__":
    main()
