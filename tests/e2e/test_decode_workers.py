"""The converter's decode workers over real HTTP: a worker that faults on purpose (the
test builds' fault hook, converter/workers/test_faults.h) costs that worker and its one
request, never the host. Each fault answers 500 "The page could not be decoded." and one
line on standard error naming the file, the page and the cause; the host keeps its
process, the next request for a good page is served, and a list page asked for while the
faulty decoding runs is answered within a second.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so), LUMO_SAMPLE_DIR
(build/sample: the list page's library, template and a document), and the variables
that tests/host/hostlib.py reads. LUMO_SANITIZE: the sanitizer of the build, whose
workers run without their filter and address-space limit, and whose runtime reports a
crash itself: their faults then end them otherwise (a forbidden call that returns
aborts the worker), and only the cause of a missed deadline is named as without one.
"""
import os
import shutil
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, request, run_host, temp_dir, wait_until  # noqa: E402
from pictures import decode_png, gradient, tiff_file  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
SANITIZED = bool(os.environ.get("LUMO_SANITIZE"))
EXE = "/scripts/pixconv.exe"
VIEWER = "/scripts/lumoweb.dll"

# The jobs that may wait for a worker that is busy (converter/workers/worker_pool.h).
QUEUED = 16

# Each fault and the cause its line names; under a sanitizer the filter and the limit
# are off, and the memory fault would take the machine's memory instead.
FAULTS = [
    ("segfault", "crashed"),
    ("socket", "killed by its system call filter (SIGSYS)"),
    ("execve", "killed by its system call filter (SIGSYS)"),
    ("open", "killed by its system call filter (SIGSYS)"),
    ("memory", "ran out of its memory limit"),
    ("spin", "took longer than its time limit"),
]


def faulty_tiff(fault):
    """A sound page whose file ends in the fault hook's marker."""
    return tiff_file([(gradient(40, 30), 8, None)]) + f"LUMO-FAULT:{fault}".encode().ljust(32, b"\0")


class WorkersUnderACheck(unittest.TestCase):
    """lumohost --check starts no worker; a serving host starts one when it loads the
    converter. The worker program here only notes that it was started."""

    def test_a_check_starts_none_and_a_serving_host_one(self):
        dir = temp_dir(self)
        scripts = dir.join("scripts")
        os.makedirs(scripts)
        # A copy, so that the worker program is looked for beside it.
        shutil.copy(PIXCONV, os.path.join(scripts, "pixconv.so"))
        started = dir.join("started")
        dir.write("scripts/pixconv-decoder", f"#!/bin/sh\necho $$ >> {started}\n".encode())
        os.chmod(os.path.join(scripts, "pixconv-decoder"), 0o755)
        dir.write("scripts/pixconv.inf", f"getsource={scripts}/\r\n".encode())
        mount = ["--mount", f"{EXE}={os.path.join(scripts, 'pixconv.so')}"]
        status, _, err = run_host("--check", *mount, mount=False)
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(started), "--check started a decode worker")
        host = Host(*mount, mount=False).start()
        self.addCleanup(host.stop)
        self.assertTrue(wait_until(lambda: os.path.exists(started)),
                        "the serving host started no decode worker")


class DecodeWorkerFaults(unittest.TestCase):
    settings = "decodetimeout=2\r\ndecodememory=64\r\n"
    host_options = []

    def setUp(self):
        dir = temp_dir(self)
        self.store = dir.join("store")
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        scripts = os.path.join(SAMPLE, "scripts")
        os.symlink(os.path.join(scripts, "lumoweb.so"), dir.join("scripts", "lumoweb.so"))
        os.symlink(os.path.join(scripts, "_templates"), dir.join("scripts", "_templates"))
        dir.write("scripts/pixconv.inf", (f"getsource={self.store}/\r\ngetpattern=**\r\n"
                                          + self.settings).encode())
        os.makedirs(os.path.join(self.store, "10"))
        shutil.copy(os.path.join(SAMPLE, "store", "10", "10001.tif"),
                    os.path.join(self.store, "10", "10001.tif"))
        dir.write("store/good.tif", tiff_file([(gradient(40, 30), 8, None)]))
        for number in range(QUEUED + 4):
            dir.write(f"store/good{number}.tif", tiff_file([(gradient(40, 30), 8, None)]))
        for fault, _ in FAULTS:
            dir.write(f"store/{fault}.tif", faulty_tiff(fault))
        self.host = Host(*self.host_options,
                         "--mount", f"{EXE}={dir.join('scripts', 'pixconv.so')}",
                         "--mount", f"{VIEWER}={dir.join('scripts', 'lumoweb.so')}",
                         mount=False, env={"LUMO_TEST_DECODER_FAULTS": "1"}).start()
        self.addCleanup(self.host.stop)
        self.port = self.host.port()

    def picture(self, name):
        path = urllib.parse.quote(os.path.join(self.store, name), safe="")
        return request(self.port, "GET", f"{EXE}/getImage?filename={path}&width=20")

    def list_page_while(self, name):
        """The faulty picture's reply, and the seconds a list page asked for while it is
        being decoded took."""
        replies = {}
        faulty = threading.Thread(target=lambda: replies.update(fault=self.picture(name)))
        faulty.start()
        time.sleep(0.3)
        started = time.monotonic()
        page = request(self.port, "GET", f"{VIEWER}/ShowImage?id=10001")
        took = time.monotonic() - started
        faulty.join(60)
        self.assertEqual(page.status, 200)
        return replies["fault"], took

    def workers(self):
        """The host's decode workers: its child processes that run pixconv-decoder."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    # "PID (COMM) STATE PPID ...": the name may hold spaces and brackets.
                    text = stat.read()
            except OSError:  # a process that ended meanwhile
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            parent = int(text[text.rindex(")") + 2:].split()[1])
            if parent == self.host.process.pid and name == "pixconv-decoder":
                found.append(int(pid))
        return found

    def test_one_worker_is_ready_before_the_first_decoding(self):
        ready = self.workers()
        self.assertEqual(len(ready), 1)
        self.assertEqual(self.picture("good.tif").status, 200)
        self.assertEqual(self.workers(), ready)

    def test_each_fault_costs_its_worker_and_request_only(self):
        pid = self.host.process.pid
        for fault, cause in FAULTS:
            if SANITIZED and fault == "memory":
                continue
            with self.subTest(fault=fault):
                reply, took = self.list_page_while(f"{fault}.tif")
                self.assertEqual(reply.status, 500, reply.body[:200])
                self.assertIn(b"The page could not be decoded.", reply.body)
                self.assertLess(took, 1.0, "the list page waited for the faulty decoding")
                good = self.picture("good.tif")
                self.assertEqual(good.status, 200, good.body[:200])
                self.assertEqual(decode_png(good.body).width, 20)
                self.assertIsNone(self.host.process.poll())
                self.assertEqual(self.host.process.pid, pid)
        self.host.stop()
        lines = self.host.stderr_text.splitlines()
        for fault, cause in FAULTS:
            if SANITIZED and fault == "memory":
                continue
            with self.subTest(fault=fault):
                named = [line for line in lines if f"/{fault}.tif\" page 0:" in line]
                self.assertEqual(len(named), 1, lines)
                self.assertTrue(named[0].startswith("pixconv: 500 "), named[0])
                # A sanitizer's runtime ends a faulty worker its own way.
                if not SANITIZED or fault == "spin":
                    self.assertIn(cause, named[0])


    def test_a_pdf_whose_file_faults_costs_its_worker_only(self):
        # The PDF's stored strips are read by a worker too.
        def pdf(name):
            path = urllib.parse.quote(os.path.join(self.store, name), safe="")
            return request(self.port, "GET", f"{EXE}/pdf?filename={path}")
        reply = pdf("segfault.tif")
        self.assertEqual(reply.status, 500, reply.body[:200])
        self.assertIn(b"The page could not be decoded.", reply.body)
        good = pdf("good.tif")
        self.assertEqual(good.status, 200, good.body[:200])
        self.assertTrue(good.body.startswith(b"%PDF-"))


class DecodeWorkerQueue(DecodeWorkerFaults):
    """One worker, held by a job that spins: the queue for it holds QUEUED jobs, and
    the jobs past them are turned away at once (the host lets all of them in at once)."""
    settings = "decodeworkers=1\r\ndecodetimeout=4\r\n"
    host_options = ["--client-limit", "32"]

    def test_jobs_past_a_full_queue_answer_503_with_retry_after(self):
        replies = []
        spinning = threading.Thread(target=lambda: replies.append(self.picture("spin.tif")))
        spinning.start()
        time.sleep(0.5)
        waiting = [threading.Thread(target=lambda n=n: replies.append(self.picture(f"good{n}.tif")))
                   for n in range(QUEUED + 4)]
        for thread in waiting:
            thread.start()
        for thread in [spinning] + waiting:
            thread.join(60)
        busy = [reply for reply in replies if reply.status == 503]
        self.assertEqual(len(busy), 4, [reply.status for reply in replies])
        self.assertTrue(all(reply.header("Retry-After") == "10" for reply in busy))
        self.assertEqual(sum(reply.status == 200 for reply in replies), QUEUED)
        self.assertEqual(sum(reply.status == 500 for reply in replies), 1)

    # The faults are the other class's.
    test_each_fault_costs_its_worker_and_request_only = None
    test_workers_start_with_the_first_decoding_only = None


if __name__ == "__main__":
    unittest.main(verbosity=2)
