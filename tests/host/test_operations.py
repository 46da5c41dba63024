"""What an administrator reads off a running host: --health, --metrics, the host's own
stamped lines on standard error, and --check."""
import concurrent.futures
import contextlib
import functools
import http.client
import os
import re
import resource
import shutil
import signal
import subprocess
import threading
import time
import unittest

from hostlib import (LUMOHOST, MOUNT, EXTENSION, Host, HostTestCase, TempDir, connect, main,
                     raw_exchange, request, status_of, wait_until)

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d "

# The text exposition format, version 0.0.4, as strictly as a scraper may read it.
NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL = r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"'
VALUE = r"[+-]?Inf|NaN|[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
SAMPLE = re.compile(rf"({NAME})(?:\{{(?P<labels>{LABEL}(?:,{LABEL})*)?\}})? (?P<value>{VALUE})"
                    r"(?: -?\d+)?")
HELP = re.compile(rf"# HELP ({NAME}) (?:[^\\\n]|\\[\\n])*")
TYPE = re.compile(rf"# TYPE ({NAME}) (counter|gauge|histogram|summary|untyped)")
SUFFIXES = {"histogram": ("_bucket", "_sum", "_count"), "summary": ("", "_sum", "_count")}


def unescape(value):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def parse_exposition(text):
    """The samples of an exposition as {(name, frozenset of (label, value)): value}; raises
    ValueError on anything the format does not allow: a line that is neither HELP, TYPE
    nor a sample, a family without its HELP and TYPE before its samples or with either
    twice, a family's samples apart, a sample twice, histogram buckets that are not
    cumulative up to +Inf and _count."""
    if not text.endswith("\n"):
        raise ValueError("no line break at the end")
    samples, types, helps, done = {}, {}, set(), set()
    family = None
    for number, line in enumerate(text[:-1].split("\n"), 1):
        def fail(why):
            raise ValueError(f"line {number}: {why}: {line!r}")
        header = HELP.fullmatch(line) or TYPE.fullmatch(line)
        if header:
            name = header.group(1)
            seen = helps if line.startswith("# HELP") else types
            if name in seen or name in done:
                fail("a second HELP or TYPE")
            if family not in (None, name):
                done.add(family)
            family = name
            if seen is helps:
                helps.add(name)
            else:
                types[name] = header.group(2)
            continue
        match = SAMPLE.fullmatch(line)
        if not match:
            fail("neither HELP, TYPE nor a sample")
        name = match.group(1)
        if family is None or family not in helps or family not in types:
            fail("a sample before its family's HELP and TYPE")
        if name not in (family + suffix for suffix in SUFFIXES.get(types[family], ("",))):
            fail(f"a sample outside its family {family}")
        pairs = re.findall(LABEL, match.group("labels") or "")
        labels = {label: unescape(value) for label, value in pairs}
        if len(labels) != len(pairs):
            fail("a label twice")
        key = (name, frozenset(labels.items()))
        if key in samples:
            fail("a sample twice")
        samples[key] = float(match.group("value"))
    for family, kind in types.items():
        if kind == "histogram":
            check_histogram(samples, family)
    return samples


def check_histogram(samples, family):
    series = {}
    for (name, labels), value in samples.items():
        if name == family + "_bucket":
            if "le" not in dict(labels):
                raise ValueError(f"{family}: a bucket without le")
            rest = frozenset(pair for pair in labels if pair[0] != "le")
            series.setdefault(rest, []).append((float(dict(labels)["le"]), value))
    for rest, buckets in series.items():
        counts = [count for _, count in sorted(buckets)]
        if counts != sorted(counts) or sorted(buckets)[-1][0] != float("inf"):
            raise ValueError(f"{family} {set(rest)}: buckets not cumulative up to +Inf")
        if counts[-1] != samples.get((family + "_count", rest)):
            raise ValueError(f"{family} {set(rest)}: the +Inf bucket is not the count")


def sample(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())), 0)


def from_address(port, address, target):
    """GETs target over a connection from the given loopback address; the status."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=180,
                                      source_address=(address, 0))
    try:
        return request(port, "GET", target, connection=conn).status
    finally:
        conn.close()


class ExpositionParserTest(unittest.TestCase):
    GOOD = ('# HELP a_total Help with \\\\ and \\n.\n# TYPE a_total counter\n'
            'a_total{m="x\\"y\\\\z\\n",code="200"} 3\n'
            "# TYPE h histogram\n# HELP h H.\n"
            'h_bucket{le="1"} 1\nh_bucket{le="+Inf"} 2\nh_sum 0.5e1\nh_count 2\n')

    def test_reads_a_sound_exposition(self):
        samples = parse_exposition(self.GOOD)
        self.assertEqual(sample(samples, "a_total", m='x"y\\z\n', code="200"), 3)
        self.assertEqual(sample(samples, "h_sum"), 5)

    def test_refuses_what_the_format_does_not_allow(self):
        head = "# HELP a A.\n# TYPE a gauge\n"
        cases = {
            "sample first": "a 1\n" + head,
            "no TYPE": "# HELP a A.\na 1\n",
            "no HELP": "# TYPE a gauge\na 1\n",
            "TYPE twice": head + "# TYPE a gauge\na 1\n",
            "family apart": head + "a{x=\"1\"} 1\n# HELP b B.\n# TYPE b gauge\nb 1\n"
                            "# HELP a A.\n# TYPE a gauge\na 1\n",
            "other family's sample": head + "b 1\n",
            "bad name": "# HELP 1a A.\n# TYPE 1a gauge\n1a 1\n",
            "bad label name": head + 'a{1x="1"} 1\n',
            "raw quote": head + 'a{x="a"b"} 1\n',
            "bad escape": head + 'a{x="a\\tb"} 1\n',
            "bad value": head + "a 1_000\n",
            "no value": head + "a\n",
            "sample twice": head + 'a{x="1"} 1\na{x="1"} 2\n',
            "label twice": head + 'a{x="1",x="2"} 1\n',
            "blank line": head + "\na 1\n",
            "comment": head + "# just a comment\na 1\n",
            "no final newline": head + "a 1",
            "bad type": "# HELP a A.\n# TYPE a number\na 1\n",
            "buckets fall": "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 2\n"
                            "h_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n",
            "count differs": "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\n"
                             "h_sum 1\nh_count 2\n",
        }
        for case, text in cases.items():
            with self.subTest(case):
                with self.assertRaises(ValueError):
                    parse_exposition(text)


class MetricsTestCase(HostTestCase):
    def scrape(self, connection=None):
        """The exposition's samples, read strictly."""
        reply = request(self.port, "GET", "/metrics", connection=connection)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        return parse_exposition(reply.body.decode())


class HealthAndMetricsTest(MetricsTestCase):
    @classmethod
    def host_arguments(cls, dir):
        cls.log = dir.join("access.log")
        dir.write("docroot/a.txt", b"abc")
        return ["--health", "/healthz", "--metrics", "/metrics", "--access-log", cls.log,
                "--docroot", dir.join("docroot")]

    @classmethod
    def set_up_class(cls, dir):
        cls.started_after = time.time()
        super().set_up_class(dir)
        cls.started_before = time.time()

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

    def test_outcome_words_are_counted_logged_and_choose_the_failure_page(self):
        before = self.scrape()
        statuses = [request(self.port, "GET", MOUNT + target).status
                    for target in ("/outcome?list", "/outcome?list", "/outcome?tile",
                                   "/unhandled?no-action", "/unhandled?method-not-allowed")]
        self.assertEqual(statuses, [200, 200, 200, 404, 405])
        after = self.scrape()

        def delta(outcome):
            name = "lumohost_extension_outcomes_total"
            return (sample(after, name, mount=MOUNT, outcome=outcome)
                    - sample(before, name, mount=MOUNT, outcome=outcome))
        self.assertEqual([delta(word) for word in ("list", "tile", "no-action",
                                                   "method-not-allowed")], [2, 1, 1, 1])

        def outcomes():
            with open(self.log) as log:
                return [re.search(r'"([^"]*)"$', line)[1] for line in log.read().splitlines()
                        if "/outcome?" in line or "/unhandled?" in line]
        self.assertTrue(wait_until(lambda: len(outcomes()) == 5), outcomes())
        # A line is written once its answer is sent, so under load lines may swap places.
        self.assertEqual(sorted(outcomes()),
                         sorted(["list", "list", "tile", "no-action", "method-not-allowed"]))

    def test_metrics_count_a_known_set_of_requests(self):
        before = self.scrape()
        for _ in range(3):
            self.assertEqual(request(self.port, "GET", MOUNT + "/echo").status, 200)
        self.assertEqual(request(self.port, "GET", MOUNT + "/error").status, 500)
        self.assertEqual(request(self.port, "GET", MOUNT + "/header").status, 404)
        self.assertEqual(request(self.port, "GET", "/a.txt").status, 200)
        self.assertEqual(request(self.port, "GET", "/missing").status, 404)
        self.assertEqual(request(self.port, "POST", "/metrics", body="x").status, 405)
        after = self.scrape()

        def delta(name, **labels):
            return sample(after, name, **labels) - sample(before, name, **labels)
        answers = {(dict(labels)["mount"], dict(labels)["code"]): delta(name, **dict(labels))
                   for name, labels in after if name == "lumohost_requests_total"}
        # Exact codes; the static file, the 404, the 405 and the first scrape under "-".
        self.assertEqual({key: count for key, count in answers.items() if count},
                         {(MOUNT, "200"): 3, (MOUNT, "500"): 1, (MOUNT, "404"): 1,
                          ("-", "200"): 2, ("-", "404"): 1, ("-", "405"): 1})
        self.assertTrue(all(re.fullmatch(r"[1-5]\d\d", code) for _, code in answers), answers)
        self.assertEqual(delta("lumohost_extension_call_duration_seconds_count", mount=MOUNT), 5)
        self.assertEqual(delta("lumohost_extension_call_duration_seconds_bucket", mount=MOUNT,
                               le="+Inf"), 5)
        self.assertEqual(delta("lumohost_extension_failures_total", mount=MOUNT), 1)
        self.assertGreater(delta("lumohost_response_body_bytes_total"), 3)
        self.assertEqual(sample(after, "lumohost_requests_in_flight"), 1)  # the scrape
        self.assertGreaterEqual(sample(after, "lumohost_connections_open"), 1)
        self.assertEqual(sample(after, "lumohost_build_info",
                                version=os.environ["LUMO_VERSION"]), 1)
        self.assertEqual((sample(after, "lumohost_places_in_use", mount=MOUNT),
                          sample(after, "lumohost_places_waiting", mount=MOUNT)), (0, 0))

    def test_process_metrics_agree_with_proc(self):
        pid = self.host.process.pid
        hz = os.sysconf("SC_CLK_TCK")

        def outside():
            with open(f"/proc/{pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status)
            with open(f"/proc/{pid}/stat") as stat:
                ticks = stat.read().rsplit(")", 1)[1].split()
            return {"threads": int(fields["Threads"]),
                    "rss": int(fields["VmRSS"].split()[0]) * 1024,
                    "vm": int(fields["VmSize"].split()[0]) * 1024,
                    "cpu": int(ticks[11]) + int(ticks[12]),
                    "fds": len(os.listdir(f"/proc/{pid}/fd"))}

        # One kept connection: from the first reading to the last the host opens and
        # closes nothing, and no thread comes or goes.
        conn = connect(self.port)
        try:
            # The earlier tests' connections are gone (their threads with them).
            self.assertTrue(wait_until(
                lambda: sample(self.scrape(conn), "lumohost_connections_open") == 1))
            first = outside()
            inside = self.scrape(conn)
            last = outside()
        finally:
            conn.close()
        value = functools.partial(sample, inside)
        self.assertIn(value("process_open_fds"), (first["fds"], last["fds"]))
        self.assertIn(value("process_threads"), (first["threads"], last["threads"]))
        self.assertEqual(value("process_max_fds"),
                         resource.prlimit(pid, resource.RLIMIT_NOFILE)[0])
        self.assertLessEqual(first["cpu"], round(value("process_cpu_seconds_total") * hz))
        self.assertLessEqual(round(value("process_cpu_seconds_total") * hz), last["cpu"])
        for name, key in (("process_resident_memory_bytes", "rss"),
                          ("process_virtual_memory_bytes", "vm")):
            with self.subTest(name):
                self.assertGreater(value(name), 0.8 * min(first[key], last[key]))
                self.assertLess(value(name), 1.25 * max(first[key], last[key]))
        # The kernel counts the start in ticks of the clock since boot.
        self.assertGreater(value("process_start_time_seconds"), self.started_after - 1)
        self.assertLess(value("process_start_time_seconds"), self.started_before + 1)

    def test_promtool_accepts_the_exposition(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.skipTest("promtool is not installed")
        text = request(self.port, "GET", "/metrics").body
        result = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class ExtensionMetricsTest(MetricsTestCase):
    """The test extension's own families (its GetExtensionMetrics), the file mounted at two
    paths: once a scrape, after the host's; nothing of them when the extension breaks the
    entry point's contract, and the exposition stays sound."""
    CALLS = "lumotest_metrics_calls_total"

    @classmethod
    def host_arguments(cls, dir):
        return ["--metrics", "/metrics", "--mount", f"/scripts/again.dll={EXTENSION}"]

    def use(self, mode):
        self.assertEqual(request(self.port, "GET", f"{MOUNT}/metrics-mode?{mode}").status, 200)

    def test_each_file_adds_its_families_once_after_the_hosts(self):
        self.use("good")
        first, second = self.scrape(), self.scrape()
        self.assertEqual(sample(second, self.CALLS) - sample(first, self.CALLS), 1)
        text = request(self.port, "GET", "/metrics").body.decode()
        self.assertEqual(text.count(f"# TYPE {self.CALLS} "), 1)
        self.assertGreater(text.index(f"# HELP {self.CALLS} "),
                           text.index("# HELP lumohost_build_info "))

    def test_a_text_that_breaks_the_contract_is_left_out_whole(self):
        cases = {"large": True, "no-newline": False, "oversize": False, "unterminated": False,
                 "refuses": False, "endless": False, "throws": False, "host-family": False,
                 "stray-sample": False, "good": True}
        for mode, shown in cases.items():
            with self.subTest(mode):
                self.use(mode)
                samples = self.scrape()
                names = {name for name, _ in samples if name.startswith("lumotest_")}
                self.assertEqual(names, {self.CALLS, "lumotest_padding"} if mode == "large"
                                 else {self.CALLS} if shown else set())


class PlacesMetricsTest(MetricsTestCase):
    """The places in use and waiting of each mount, under --mount-limit and --client-limit.
    OTHER is the test extension under a file of its own, with places of its own."""
    OTHER = "/scripts/other.dll"

    @classmethod
    def host_arguments(cls, dir):
        other = dir.join("other.so")
        shutil.copy(EXTENSION, other)
        return ["--metrics", "/metrics", "--mount", f"{cls.OTHER}={other}",
                "--mount-limit", f"{MOUNT}=1", "--client-limit", "1"]

    def places(self, mount=MOUNT):
        """(in use, waiting) of the mount."""
        samples = self.scrape()
        return (sample(samples, "lumohost_places_in_use", mount=mount),
                sample(samples, "lumohost_places_waiting", mount=mount))

    @contextlib.contextmanager
    def held(self, address):
        """A pool of requests, with one from address inside the extension (places (1, 0))
        until the block ends; then that request must have been answered 200."""
        release = self.dir.join(f"release-{address}")
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            held = pool.submit(from_address, self.port, address, f"{MOUNT}/hold?{release}")
            try:
                self.assertTrue(wait_until(lambda: self.places() == (1, 0), timeout=60),
                                self.places())
                yield pool
            finally:
                open(release, "a").close()
            self.assertEqual(held.result(), 200)

    def test_requests_beyond_the_mount_limit_wait_then_go_in(self):
        with self.held("127.0.0.2") as pool:
            waiting = [pool.submit(from_address, self.port, address, f"{MOUNT}/slow?ms=0")
                       for address in ("127.0.0.3", "127.0.0.4")]
            self.assertTrue(wait_until(lambda: self.places() == (1, 2), timeout=60),
                            self.places())
            # Another file's places are its own.
            self.assertEqual(from_address(self.port, "127.0.0.6", f"{self.OTHER}/echo"), 200)
            self.assertEqual(self.places(self.OTHER), (0, 0))
        self.assertEqual([f.result() for f in waiting], [200, 200])
        self.assertEqual(self.places(), (0, 0))

    def test_a_request_refused_its_client_place_waits_no_more(self):
        seen = []

        def both_counted():
            seen.append(self.places())
            return seen[-1] == (1, 1) or beyond.done()
        with self.held("127.0.0.5") as pool:
            # The same client again, beyond its one place: it waits 10 s and gets 503.
            beyond = pool.submit(from_address, self.port, "127.0.0.5", f"{MOUNT}/slow?ms=0")
            wait_until(both_counted, timeout=60)
            self.assertIn((1, 1), seen)
            self.assertEqual(beyond.result(), 503)
            self.assertEqual(self.places(), (1, 0))
        self.assertEqual(self.places(), (0, 0))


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
