"""lumohost --config and --version as an administrator meets them: the file serves, the
command line adds to it (its listeners replace the file's), a bad line stops the start
with FILE:LINE, --check reads it."""
import os
import subprocess
import unittest

from hostlib import LUMOHOST, MOUNT, EXTENSION, Host, main, request, run_host, temp_dir


class ConfigFileTest(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)

    def write_conf(self, text):
        path = self.dir.join("lumohost.conf")
        self.dir.write("lumohost.conf", text.encode())
        return path

    def test_the_file_and_the_command_line_serve_together(self):
        conf = self.write_conf(f"# site\nlisten 127.0.0.1:0\nmount {MOUNT}={EXTENSION}\n"
                               f"restrict {MOUNT}/secret=10.0.0.1\nhealth /healthz\n")
        with Host("--config", conf, "--threads=4", mount=False, listen=False) as host:
            self.assertEqual(len(host.urls), 1, "the file's listener")
            self.assertEqual(request(host.port(), "GET", f"{MOUNT}/echo").status, 200)
            self.assertEqual(request(host.port(), "GET", "/healthz").status, 200)
            self.assertEqual(request(host.port(), "GET", f"{MOUNT}/secret").status, 403)

    def test_a_second_instance_brings_its_own_listeners(self):
        # The file's listeners, its TLS one too, give way; its certificate files, which
        # do not exist, are then not read.
        conf = self.write_conf(f"listen 127.0.0.1:0\nlisten 127.0.0.1:0\n"
                               f"tls-listen 127.0.0.1:0\ncert {self.dir.join('none.pem')}\n"
                               f"key {self.dir.join('none.key')}\nmount {MOUNT}={EXTENSION}\n")
        with Host("--config", conf, "--listen", "127.0.0.1:0@8081", mount=False,
                  listen=False) as host:
            self.assertEqual(len(host.urls), 1, host.stdout_lines)
            self.assertTrue(host.urls[0].startswith("http://"))
            reply = request(host.port(), "GET", f"{MOUNT}/echo")
            self.assertEqual(reply.json()["variables"]["SERVER_PORT"], "8081")

    def test_a_bad_line_stops_the_start_with_its_place(self):
        conf = self.write_conf("listen 127.0.0.1:0\n\n# threads\nthreads 64\n")
        result = subprocess.run([LUMOHOST, "--config", conf], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn(f"lumohost: {conf}:4: --threads: at most 32", result.stderr)
        check = subprocess.run([LUMOHOST, "--check", "--config", conf], capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(check.returncode, 2)
        self.assertIn(f"{conf}:4:", check.stderr)

    def test_check_reads_the_file(self):
        conf = self.write_conf(f"mount {MOUNT}={EXTENSION}\ndocroot {self.dir.join('none')}\n")
        result = subprocess.run([LUMOHOST, "--check", "--config", conf], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("--docroot " + self.dir.join("none"), result.stderr)


class StartRefusalTest(unittest.TestCase):
    def test_what_cannot_be_served_stops_the_start_with_a_message(self):
        dir = temp_dir(self)
        fifo = dir.join("fifo.conf")
        os.mkfifo(fifo)
        cases = {
            "a device": (["--config", "/dev/zero"], "--config /dev/zero is not a regular file"),
            "a FIFO": (["--config", fifo], f"--config {fifo} is not a regular file"),
            "one path for both": (["--health", "/status", "--metrics", "/status"],
                                  "--health and --metrics name the same path \"/status\""),
        }
        for name, (args, message) in cases.items():
            for check in ([], ["--check"]):
                with self.subTest(name, check=check):
                    status, _, err = run_host(*check, *args, timeout=30)
                    self.assertEqual(status, 2)
                    self.assertIn(f"lumohost: {message}", err)

    def test_check_warns_about_a_proxy_network_of_every_address(self):
        for network in ("0.0.0.0/0", "::/0"):
            with self.subTest(network):
                status, out, err = run_host("--check", "--trusted-proxy", f"127.0.0.1,{network}")
                self.assertEqual(status, 0)
                self.assertIn(f"lumohost: warning: --trusted-proxy {network} trusts every "
                              "address", err)
                self.assertIn("0 error(s), 1 warning(s)", out)
        status, out, _ = run_host("--check", "--trusted-proxy", "127.0.0.0/8,::1/128")
        self.assertEqual((status, out.strip()[-24:]), (0, "0 error(s), 0 warning(s)"))


class VersionTest(unittest.TestCase):
    def test_names_the_project_and_its_libraries(self):
        result = subprocess.run([LUMOHOST, "--version"], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "lumohost " + os.environ["LUMO_VERSION"])
        for line, library in zip(lines[1:], ("libmicrohttpd", "libtiff", "libvips")):
            self.assertRegex(line, rf"^{library} \d+\.\d+\.\d+")


if __name__ == "__main__":
    main()
