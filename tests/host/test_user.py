"""lumohost --user: started as root it binds, opens its access log, then serves as the
user; started as that user nothing changes; any other way it refuses to start.
Needs root (the tests skip otherwise) and setpriv to start as another user."""
import os
import re
import shutil
import subprocess
import unittest

from hostlib import LUMOHOST, MOUNT, Host, main, request, temp_dir, wait_until

NOBODY = 65534


def ids(pid):
    """The real, effective, saved and file system user and group ids of a process."""
    with open(f"/proc/{pid}/status") as status:
        text = status.read()
    found = {key: re.search(rf"^{key}:\s+(.*)$", text, re.M).group(1).split()
             for key in ("Uid", "Gid", "Groups")}
    return found["Uid"], found["Gid"], found["Groups"]


def as_nobody(*command):
    """command run as user and group nobody without supplementary groups or capabilities."""
    return ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
            "--inh-caps=-all", "--bounding-set=-all", *command]


@unittest.skipUnless(os.geteuid() == 0, "needs root to become another user")
class ServiceUser(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)
        os.chmod(self.dir.path, 0o755)  # nobody reaches what lies inside

    def log_folder(self, mode):
        folder = self.dir.join(f"logs-{mode:o}")
        os.mkdir(folder)
        os.chmod(folder, mode)
        return folder

    def test_root_serves_as_the_user_after_opening_the_log(self):
        # (case, the log folder's mode, the warning expected)
        cases = [("the user may write the folder", 0o1777, False),
                 ("only root may write the folder", 0o755, True)]
        for case, mode, warned in cases:
            with self.subTest(case):
                log = os.path.join(self.log_folder(mode), "access.log")
                host = Host("--user", "nobody", "--access-log", log).start()
                try:
                    uids, gids, groups = ids(host.process.pid)
                    self.assertEqual(uids, [str(NOBODY)] * 4)
                    self.assertEqual(gids, [str(NOBODY)] * 4)
                    self.assertNotIn("0", groups)
                    self.assertEqual(request(host.port(), "GET", MOUNT + "/echo").status, 200)
                    self.assertTrue(wait_until(lambda: os.path.getsize(log) > 0))
                finally:
                    self.assertEqual(host.stop(), 0, host.stderr_text)
                self.assertIn("lumohost: serving as user nobody", "\n".join(host.stdout_lines))
                with open(log) as lines:
                    self.assertIn(f"GET {MOUNT}/echo HTTP/1.1", lines.read())
                warning = (f"lumohost: warning: --access-log {log}: the folder "
                           f"{os.path.dirname(log)} is not writable by user nobody")
                self.assertEqual(warning in host.stderr_text, warned, host.stderr_text)

    def test_the_same_user_is_a_no_op_and_others_are_refused(self):
        if shutil.which("setpriv") is None:
            self.skipTest("needs setpriv to start as another user")
        # As nobody with --user nobody, as a unit's User= starts it.
        host = Host("--user", "nobody", launcher=as_nobody()).start()
        try:
            self.assertEqual(ids(host.process.pid)[0], [str(NOBODY)] * 4)
            self.assertEqual(request(host.port(), "GET", MOUNT + "/echo").status, 200)
        finally:
            self.assertEqual(host.stop(), 0, host.stderr_text)
        self.assertNotIn("serving as user", "\n".join(host.stdout_lines))

        # (case, the command, the error expected)
        listen = ["--listen", "127.0.0.1:0"]
        cases = [
            ("unknown user", [LUMOHOST, *listen, "--user", "no-such-user-here"],
             "lumohost: --user no-such-user-here: no such user"),
            ("another user not root", as_nobody(LUMOHOST, *listen, "--user", "root"),
             "lumohost: --user root: lumohost runs as user nobody, which cannot "
             "become user root"),
        ]
        for case, command, error in cases:
            with self.subTest(case):
                result = subprocess.run(command, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(error, result.stderr)
                self.assertNotIn("ready", result.stdout)


if __name__ == "__main__":
    main()
