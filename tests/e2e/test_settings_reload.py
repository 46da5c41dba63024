"""The settings file changed under a running viewer, over real HTTP through lumohost and
the real lumoweb.so: a replacement that keeps the size and times is applied, a file
rewritten in place is never read half-way (so "src" stays confined while it is being
written), and a file whose checks find an error is named on standard error and not
applied.

Environment (set by CMake): LUMOHOST, LUMO_SAMPLE_DIR (build/sample), and the variables
that tests/host/hostlib.py reads.
"""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import Host, main, request, stop_cleanly, temp_dir, wait_until  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER = "/scripts/lumoweb.dll"


class SettingsReload(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)
        scripts = self.dir.join("scripts")
        os.makedirs(scripts)
        for name in ("lumoweb.so", "_templates"):
            os.symlink(os.path.join(SAMPLE, "scripts", name), os.path.join(scripts, name))
        self.store = self.dir.join("store") + "/"
        os.makedirs(self.store)
        self.settings = os.path.join(scripts, "pixconv.inf")
        self.write(self.settings, self.text("/aaa.png"))
        self.host = Host("--mount", f"{VIEWER}={scripts}/lumoweb.so", mount=False).start()
        self.addCleanup(stop_cleanly, self.host)
        # The first request makes the first module, which reads the file.
        self.assertTrue(self.picture().endswith("/aaa.png"))

    def text(self, picture):
        return f"getsource={self.store}\ngetpattern=**\nsourceroots={self.store}\n" \
               f"noimagepath={picture}\n"

    @staticmethod
    def write(path, text):
        with open(path, "w", encoding="latin-1") as file:
            file.write(text)

    def picture(self):
        """Where the list page of an id with nothing stored redirects: noimagepath."""
        reply = request(self.host.port(), "GET", f"{VIEWER}/ShowImage?id=99999")
        self.assertEqual(reply.status, 302)
        return reply.header("Location")

    def test_a_replacement_of_the_same_size_and_times_is_applied(self):
        before = os.stat(self.settings)
        replacement = self.settings + ".new"
        self.write(replacement, self.text("/bbb.png"))
        os.utime(replacement, ns=(before.st_atime_ns, before.st_mtime_ns))
        os.rename(replacement, self.settings)
        self.assertTrue(wait_until(lambda: self.picture().endswith("/bbb.png"), timeout=10))

    def test_a_file_rewritten_in_place_never_lets_src_out_of_the_roots(self):
        stop = threading.Event()

        def rewrite():
            # Truncated, then written again 50 ms later, over and over, without a rename.
            while not stop.is_set():
                with open(self.settings, "w", encoding="latin-1") as file:
                    file.flush()
                    time.sleep(0.05)
                    file.write(self.text("/aaa.png"))

        writer = threading.Thread(target=rewrite)
        writer.start()
        try:
            deadline = time.monotonic() + 4
            listed = 0
            while time.monotonic() < deadline:
                page = request(self.host.port(), "GET",
                               f"{VIEWER}/ShowImage?id=passwd&ptn=x&src=/etc/").body
                listed += b"Invalid Image Source" not in page
        finally:
            stop.set()
            writer.join()
        self.assertEqual(listed, 0)

    def test_a_file_in_error_is_named_and_the_settings_in_force_stay(self):
        self.write(self.settings, f"getsource={self.dir.join('missing')}/\nnoimagepath=/ccc.png\n")
        # Nothing the file sets shows while it is refused: wait out the quiet second and
        # the next look.
        time.sleep(2.5)
        self.assertTrue(self.picture().endswith("/aaa.png"))
        stop_cleanly(self.host)
        self.assertIn(f"lumoweb: error: pixconv.inf not applied: getsource "
                      f"{self.dir.join('missing')}/ cannot be used", self.host.stderr_text)


if __name__ == "__main__":
    main()
