"""Helpers for the end-to-end tests of lumohost: start it on free loopback ports with
the test extension, talk HTTP to it, stop it and check how it ended.

The programs come from the environment that CMake sets for each test:
LUMOHOST (build/lumohost), LUMOHOST_TEST_EXTENSION, LUMOHOST_INCOMPLETE_EXTENSION.
"""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

LUMOHOST = os.environ["LUMOHOST"]
EXTENSION = os.environ["LUMOHOST_TEST_EXTENSION"]
INCOMPLETE_EXTENSION = os.environ["LUMOHOST_INCOMPLETE_EXTENSION"]
MOUNT = "/scripts/test.dll"

# Sanitizer builds start and answer more slowly; every wait is generous.
START_TIMEOUT = 60
STOP_TIMEOUT = 60


class Host:
    """One lumohost process. Listens on 127.0.0.1 with a free port unless the
    arguments name listeners; mounts the test extension at MOUNT unless mount=False.
    launcher: a command that runs lumohost, given lumohost's own command after it."""

    def __init__(self, *args, mount=True, listen=True, env=None, launcher=()):
        self.args = list(launcher) + [LUMOHOST]
        if listen:
            self.args += ["--listen", "127.0.0.1:0"]
        if mount:
            self.args += ["--mount", f"{MOUNT}={EXTENSION}"]
        self.args += list(args)
        self.env = dict(os.environ, **(env or {}))
        self.urls = []
        self.stdout_lines = []
        self.stderr_text = ""
        self.process = None
        self.returncode = None

    def start(self):
        self.process = subprocess.Popen(self.args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.env)
        ready = threading.Event()

        def read_stdout():
            for raw in self.process.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.stdout_lines.append(line)
                match = re.search(r"lumohost: listening on (\S+)", line)
                if match:
                    self.urls.append(match.group(1))
                if line.endswith("lumohost: ready"):
                    ready.set()
            ready.set()

        def read_stderr():
            data = self.process.stderr.read()
            self.stderr_text = data.decode("utf-8", "replace")

        self._readers = [threading.Thread(target=read_stdout, daemon=True),
                         threading.Thread(target=read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()
        ready.wait(START_TIMEOUT)
        if self.process.poll() is not None or not self.urls:
            self.wait()
            raise AssertionError(f"lumohost did not start (status {self.returncode}): "
                                 f"{self.stderr_text}")
        return self

    def port(self, index=0):
        return int(self.urls[index].rsplit(":", 1)[1])

    def send_signal(self, number):
        self.process.send_signal(number)

    def wait(self, timeout=STOP_TIMEOUT):
        self.returncode = self.process.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.returncode

    def stop(self, number=signal.SIGTERM):
        """Stops with a signal and returns the exit status."""
        if self.process.poll() is None:
            self.send_signal(number)
        return self.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, traceback):
        if self.process.poll() is None:
            self.stop()
        else:
            self.wait()
        if kind is None and self.returncode != 0:
            raise AssertionError(f"lumohost ended with status {self.returncode}: "
                                 f"{self.stderr_text}")


class HostTestCase(unittest.TestCase):
    """Shares what a class starts among its tests: lumohost processes, each of which must
    stop with status 0, and cls.dir, a TempDir for their fixtures. What the class started
    is stopped in reverse order once its tests are done, or when its set-up fails.

    By default one host with the test extension at MOUNT (unless mount_test_extension is
    false) on a free port of 127.0.0.1, given host_arguments' arguments besides. A class
    that starts more overrides set_up_class, starts its hosts with start_host and hands
    anything else to addClassCleanup. cls.host and cls.port are the first host and its
    first port."""

    mount_test_extension = True

    @classmethod
    def host_arguments(cls, dir):
        """Writes the class's fixtures into dir (a TempDir); returns lumohost's arguments."""
        return []

    @classmethod
    def set_up_class(cls, dir):
        """Starts what the class's tests share; their fixtures go into dir."""
        cls.start_host(*cls.host_arguments(dir), mount=cls.mount_test_extension)

    @classmethod
    def start_host(cls, *args, **kwargs):
        """Starts Host(*args, **kwargs), stopped with the class; returns it."""
        host = Host(*args, **kwargs).start()
        cls.addClassCleanup(stop_cleanly, host)
        cls.hosts.append(host)
        return host

    @classmethod
    def setUpClass(cls):
        cls.hosts = []
        cls.dir = TempDir()
        cls.addClassCleanup(cls.dir.cleanup)
        cls.set_up_class(cls.dir)
        if cls.hosts:
            cls.host = cls.hosts[0]
            cls.port = cls.host.port()


def stop_cleanly(host):
    """Stops a host; fails when it ended with a status other than 0."""
    status = host.stop()
    if status != 0:
        raise AssertionError(f"lumohost ended with status {status}: {host.stderr_text}")


def temp_dir(test):
    """A TempDir removed when the test (a TestCase) ends."""
    dir = TempDir()
    test.addCleanup(dir.cleanup)
    return dir


def run_host(*args, mount=True, env=None, timeout=START_TIMEOUT):
    """Runs lumohost expecting it to end by itself; returns (status, stdout, stderr)."""
    command = [LUMOHOST, "--listen", "127.0.0.1:0"]
    if mount:
        command += ["--mount", f"{MOUNT}={EXTENSION}"]
    process = subprocess.run(command + list(args), capture_output=True, timeout=timeout,
                             env=dict(os.environ, **(env or {})))
    return (process.returncode, process.stdout.decode("utf-8", "replace"),
            process.stderr.decode("utf-8", "replace"))


class Reply:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value)
        self.body = body

    def header(self, name):
        values = [v for (n, v) in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def header_count(self, name):
        return len([n for (n, _) in self.headers if n.lower() == name.lower()])

    def json(self):
        return json.loads(self.body.decode("latin-1"))


def connect(port, host="127.0.0.1", tls_context=None):
    if tls_context is not None:
        return http.client.HTTPSConnection(host, port, timeout=60, context=tls_context)
    return http.client.HTTPConnection(host, port, timeout=60)


def request(port, method, target, body=None, headers=None, connection=None, host="127.0.0.1",
            tls_context=None):
    """One request with http.client; the target goes out exactly as given."""
    own = connection is None
    conn = connection or connect(port, host, tls_context)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        return Reply(response.status, response.reason, response.getheaders(), data)
    finally:
        if own:
            conn.close()


def raw_exchange(port, data, host="127.0.0.1", timeout=30):
    """Sends raw bytes, reads until the server closes or the timeout; returns bytes."""
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(data)
        chunks = []
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)


def status_of(raw):
    """The status code of the first response in raw bytes."""
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", raw)
    return int(match.group(1)) if match else None


class TempDir:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="lumohost-test-")

    def join(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, name, data, mode="wb"):
        path = self.join(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, mode) as out:
            out.write(data)
        return path

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def wait_until(predicate, timeout=30, pause=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(pause)
    return predicate()


def main():
    unittest.main(verbosity=2)
