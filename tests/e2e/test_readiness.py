"""--ready over real HTTP with the real viewer and converter: 200 while their installation
checks find no error, 503 with the checks' error lines while the store is gone or the
template is missing, and ready again once they are back, each change written once on
standard error however often the probe asks.

Environment (set by CMake): LUMOHOST, LUMO_SAMPLE_DIR (build/sample), and the variables
that tests/host/hostlib.py reads.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, main, request, stop_cleanly, temp_dir, wait_until  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER, CONVERTER = "/scripts/lumoweb.dll", "/scripts/pixconv.exe"


class Readiness(unittest.TestCase):
    def start(self, template=True):
        self.dir = temp_dir(self)
        scripts = self.dir.join("scripts")
        os.makedirs(scripts)
        for name in ("lumoweb.so", "pixconv.so") + (("_templates",) if template else ()):
            os.symlink(os.path.join(SAMPLE, "scripts", name), os.path.join(scripts, name))
        self.store = self.dir.join("store")
        os.makedirs(self.store)
        with open(os.path.join(scripts, "pixconv.inf"), "w") as settings:
            settings.write(f"getsource={self.store}/\ngetpattern=**\n")
        self.host = Host("--ready", "/readyz", "--mount", f"{VIEWER}={scripts}/lumoweb.so",
                         "--mount", f"{CONVERTER}={scripts}/pixconv.so", mount=False).start()
        self.addCleanup(stop_cleanly, self.host)

    def probe(self, method="GET"):
        return request(self.host.port(), method, "/readyz")

    def stderr_after_stop(self):
        self.host.stop()
        return self.host.stderr_text

    def test_a_store_that_goes_and_comes_back(self):
        self.start()
        for method, body in (("GET", b"ready\n"), ("HEAD", b"")):
            reply = self.probe(method)
            self.assertEqual((reply.status, reply.body), (200, body))
            self.assertEqual(reply.header("Cache-Control"), "no-store")
        self.assertEqual(request(self.host.port(), "POST", "/readyz", body="x").status, 405)

        os.rename(self.store, self.store + ".away")
        # Each extension's check runs again once it is a second old.
        self.assertTrue(wait_until(lambda: self.probe().body.count(b": error: ") == 2,
                                   timeout=10))
        for _ in range(3):
            reply = self.probe()
        lines = reply.body.decode().splitlines()
        self.assertEqual((reply.status, lines[0]), (503, "not ready"))
        self.assertEqual(sorted(line.split(":")[0] for line in lines[1:]),
                         ["lumoweb", "pixconv"], lines)
        self.assertTrue(all(": error: getsource " in line for line in lines[1:]), lines)

        os.rename(self.store + ".away", self.store)
        self.assertTrue(wait_until(lambda: self.probe().status == 200, timeout=10))
        stderr = self.stderr_after_stop()
        for name in ("lumoweb", "pixconv"):
            self.assertEqual(stderr.count(f"{name}: error: getsource "), 1, stderr)
            self.assertEqual(
                stderr.count(f"{name}: note: the installation check finds no error again"), 1,
                stderr)

    def test_a_missing_template_is_not_ready_until_it_is_put_back(self):
        self.start(template=False)
        reply = self.probe()
        self.assertEqual(reply.status, 503)
        self.assertRegex(reply.body.decode(),
                         r"\Anot ready\nlumoweb: error: the default template \S+lumopage.htm "
                         r"cannot be read: [^\n]+\n\Z")
        os.symlink(os.path.join(SAMPLE, "scripts", "_templates"), self.dir.join("scripts",
                                                                               "_templates"))
        self.assertTrue(wait_until(lambda: self.probe().status == 200, timeout=10))


if __name__ == "__main__":
    main()
