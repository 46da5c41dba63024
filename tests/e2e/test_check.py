"""lumohost --check over broken installations of the real extensions: each mistake an
administrator makes shows as its own line, errors fail the check and notes do not.

Environment (set by CMake): LUMOHOST, LUMO_SAMPLE_DIR (build/sample), and the variables
that tests/host/hostlib.py reads.
"""
import os
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import EXTENSION, LUMOHOST, TempDir, main, temp_dir  # noqa: E402
from test_tls import make_certificate  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
SCRIPTS = os.path.join(SAMPLE, "scripts")
SOUND = "getsource={store}/\ngetpattern=**\n"


class Installation:
    """An installation in a temporary folder: the sample's libraries by symbolic link,
    its own settings file, template folder and store."""

    def __init__(self, dir, settings=SOUND, template=True):
        self.scripts = dir.join("scripts")
        self.store = dir.join("store")
        os.makedirs(self.scripts)
        os.makedirs(self.store)
        for library in ("lumoweb.so", "pixconv.so"):
            os.symlink(os.path.join(SCRIPTS, library), os.path.join(self.scripts, library))
        if template:
            shutil.copytree(os.path.join(SCRIPTS, "_templates"),
                            os.path.join(self.scripts, "_templates"))
        if settings is not None:
            with open(os.path.join(self.scripts, "pixconv.inf"), "wb") as out:
                out.write(settings.format(store=self.store).encode())

    def run_check(self, library, *extra, host=LUMOHOST):
        return subprocess.run([host, "--check", "--mount",
                               f"/scripts/x.dll={self.scripts}/{library}", *extra],
                              capture_output=True, text=True, timeout=60)

    def check(self, library, host=LUMOHOST):
        result = self.run_check(library, host=host)
        return result.returncode, result.stderr.splitlines()


class ListenerCheck(unittest.TestCase):
    """What stops a start, found by --check as the start would find it: the TLS pair and
    priorities loaded, every listener bound and let go."""

    def test_each_start_failure_is_found(self):
        dir = temp_dir(self)
        cert, key = make_certificate(dir)
        other = TempDir()
        self.addCleanup(other.cleanup)
        other_cert, other_key = make_certificate(other)
        dir.write("garbage.pem", b"not a certificate\n")
        with socket.socket() as held:
            held.bind(("127.0.0.1", 0))
            held.listen()
            busy = held.getsockname()[1]
            tls = ["--tls-listen", "127.0.0.1:0"]
            # (case, arguments, exit status, the line expected, or None for none)
            cases = [
                ("sound", tls + ["--cert", cert, "--key", key], 0, None),
                ("a key not the certificate's", tls + ["--cert", cert, "--key", other_key], 1,
                 "are not a matching PEM certificate and key"),
                ("a key as the certificate", tls + ["--cert", other_key, "--key", other_key], 1,
                 "are not a matching PEM certificate and key"),
                ("garbage", tls + ["--cert", dir.join("garbage.pem"), "--key", key], 1,
                 "are not a matching PEM certificate and key"),
                ("priorities", tls + ["--cert", other_cert, "--key", other_key,
                                      "--tls-priorities", "NORMAL:+NO-SUCH-THING"], 1,
                 '--tls-priorities "NORMAL:+NO-SUCH-THING": '),
                ("a port in use", ["--listen", f"127.0.0.1:{busy}"], 0,
                 f"lumohost: warning: --listen 127.0.0.1:{busy}: the port is in use"),
            ]
            for case, arguments, status, line in cases:
                with self.subTest(case):
                    result = subprocess.run([LUMOHOST, "--check", *arguments], capture_output=True,
                                            text=True, timeout=60)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if line is None:
                        self.assertEqual(result.stderr, "")
                    else:
                        self.assertIn(line, result.stderr)

    def test_a_low_port_without_the_capability_names_the_cure(self):
        if shutil.which("setpriv") is None or os.geteuid() != 0:
            self.skipTest("needs root to drop to another user with setpriv")
        # As an unprivileged user without capabilities, as a unit without
        # AmbientCapabilities runs it; the check and the start say the same.
        drop = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                "--inh-caps=-all", "--bounding-set=-all"]
        for mode, status in ((["--check"], 1), ([], 2)):
            with self.subTest(mode=mode):
                result = subprocess.run(drop + [LUMOHOST, *mode, "--listen", "127.0.0.1:443"],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("--listen 127.0.0.1:443: bind: Permission denied (a port below "
                              "1024 needs the capability CAP_NET_BIND_SERVICE", result.stderr)


class ViewerCheck(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)

    def test_the_sample_installation_passes(self):
        result = subprocess.run([LUMOHOST, "--check", "--mount",
                                 f"/scripts/lumoweb.dll={SCRIPTS}/lumoweb.so", "--mount",
                                 f"/scripts/pixconv.exe={SCRIPTS}/pixconv.so"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_mistake_gives_its_own_line(self):
        cases = [
            ("missing store", "getsource={store}/nothing/\n", 1,
             "lumoweb: error: getsource {store}/nothing/ cannot be used: No such file or directory"),
            ("store without its separator", "getsource={store}\n", 0,
             "lumoweb: warning: getsource {store} does not end in \"/\""),
            ("store is a file", "getsource={store}/file/\n", 1,
             "lumoweb: error: getsource {store}/file/ is not a folder"),
            ("mistyped key", SOUND + "getsorce=/x/\n", 0,
             "lumoweb: warning: pixconv.inf line 3: unknown key \"getsorce\""),
            ("spaces around =", SOUND + "logging = true\n", 0,
             "lumoweb: warning: pixconv.inf line 3: spaces around \"=\" in \"logging = true\": "
             "write logging=true"),
            ("byte order mark", "\ufeff# saved by a Windows editor\n" + SOUND, 0,
             "lumoweb: warning: pixconv.inf line 1: begins with a byte order mark"),
            ("not a name=value line", SOUND + "getsource /x/\n", 0,
             "lumoweb: warning: pixconv.inf line 3: \"getsource /x/\" is not a name=value line"),
            ("pattern that cannot work", "getsource={store}/\ngetpattern=**?\n", 0,
             "lumoweb: warning: getpattern \"**?\" holds \"?\""),
            ("comments are fine", "# getsource=/nowhere/\n;getpattern=?\n" + SOUND, 0, None),
            ("cache keys are known", SOUND + "listingcache=0\ninfocache=0\ntemplatecache=0\n"
             "pagecache=0\n", 0, None),
        ]
        for name, settings, status, line in cases:
            with self.subTest(name):
                dir = TempDir()
                try:
                    installation = Installation(dir, settings)
                    with open(os.path.join(installation.store, "file"), "w"):
                        pass
                    got_status, lines = installation.check("lumoweb.so")
                    self.assertEqual(got_status, status, lines)
                    if line is None:
                        self.assertEqual(lines, [])
                    else:
                        self.assertEqual(len(lines), 1, lines)
                        self.assertTrue(lines[0].startswith(line.format(store=installation.store)),
                                        lines)
                finally:
                    dir.cleanup()

    def test_no_settings_file_is_a_note_only(self):
        status, lines = Installation(self.dir, settings=None).check("lumoweb.so")
        self.assertEqual(status, 0)
        self.assertTrue(lines[0].startswith("lumoweb: note: no settings file "), lines)
        self.assertTrue(lines[1].startswith("lumoweb: note: getsource is not set"), lines)
        self.assertEqual(len(lines), 2)

    def test_missing_template_is_an_error(self):
        status, lines = Installation(self.dir, template=False).check("lumoweb.so")
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("lumoweb: error: the default template "), lines)

    def test_image_library_missing_or_without_its_entry(self):
        # A host program in a folder of its own: CRDE2000.DLL is looked for beside it.
        host = self.dir.join("bin", "lumohost")
        os.makedirs(os.path.dirname(host))
        shutil.copy(LUMOHOST, host)
        installation = Installation(self.dir)
        if not any(os.path.exists(os.path.join(folder, "CRDE2000.DLL"))
                   for folder in ("/usr/local/lib/lumoweb", "/usr/lib/lumoweb")):
            status, lines = installation.check("lumoweb.so", host=host)
            self.assertEqual(status, 1)
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("lumoweb: error: CRDE2000.DLL cannot be loaded "
                                                f"(tried {os.path.dirname(host)}/CRDE2000.DLL"),
                            lines)
        shutil.copy(EXTENSION, self.dir.join("bin", "CRDE2000.DLL"))
        status, lines = installation.check("lumoweb.so", host=host)
        self.assertEqual(status, 1)
        self.assertEqual(lines, [f"lumoweb: error: CRDE2000.DLL was loaded from "
                                 f"{os.path.dirname(host)}/CRDE2000.DLL but lacks its entry "
                                 "\"getinfo\""])


@unittest.skipUnless(os.geteuid() == 0, "needs root to check as another user")
class CheckAsUser(unittest.TestCase):
    """--check --user started as root meets the files as the service does: what only
    root may read is an error there, and fine without --user."""

    def test_what_only_root_may_read(self):
        dir = temp_dir(self)
        os.chmod(dir.path, 0o755)
        installation = Installation(dir)
        cert, key = make_certificate(dir)
        os.chmod(cert, 0o644)
        os.chmod(key, 0o644)
        tls = ["--tls-listen", "127.0.0.1:0", "--cert", cert, "--key", key]
        # (case, the mode to give, the path, lumohost's arguments, the line expected)
        cases = [
            ("a store of root's", 0o700, installation.store, [],
             f"lumoweb: error: getsource {installation.store}/ cannot be read by this user: "
             "Permission denied"),
            ("a key of root's", 0o600, key, tls,
             f"lumohost: error: --key {key}: Permission denied"),
        ]
        for case, mode, path, arguments, line in cases:
            with self.subTest(case):
                readable = os.stat(path).st_mode & 0o777
                os.chmod(path, mode)
                try:
                    result = installation.run_check("lumoweb.so", *arguments)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertNotIn("checked as user", result.stdout)
                    result = installation.run_check("lumoweb.so", *arguments, "--user", "nobody")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(line, result.stderr.splitlines())
                    self.assertIn("lumohost: the files and the extensions were checked as user "
                                  "nobody\n", result.stdout)
                    self.assertTrue(result.stdout.endswith("1 error(s), 0 warning(s)\n"),
                                    result.stdout)
                finally:
                    os.chmod(path, readable)


class ConverterCheck(unittest.TestCase):
    def test_every_root_that_cannot_be_read_is_an_error(self):
        dir = TempDir()
        try:
            installation = Installation(dir, SOUND + "sourceroots={store}/a/;{store}/b/\n")
            os.makedirs(os.path.join(installation.store, "a"))
            status, lines = installation.check("pixconv.so")
            self.assertEqual(status, 1)
            self.assertEqual(lines, [f"pixconv: error: sourceroots folder {installation.store}/b/ "
                                     "cannot be used: No such file or directory"])
        finally:
            dir.cleanup()

    def test_no_root_at_all_is_an_error(self):
        dir = TempDir()
        try:
            status, lines = Installation(dir, settings=None).check("pixconv.so")
            self.assertEqual(status, 1)
            self.assertTrue(lines[0].startswith("pixconv: note: no settings file"), lines)
            self.assertTrue(lines[1].startswith("pixconv: note: getsource is not set"), lines)
            self.assertTrue(lines[2].startswith("pixconv: error: no image root"), lines)
        finally:
            dir.cleanup()


if __name__ == "__main__":
    main()
