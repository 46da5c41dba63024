"""The Debian package, checked without installing it: its file list and control data,
then the extracted tree serving a TIFF with the configuration it ships (its paths moved
into the temporary folder), lintian when it is at hand, systemd-analyze on its units (the
service and the template of further instances): their syntax and their exposure; the
log rotation signals every instance.

Usage: test_package.py LUMOWEB.deb TIFF [OPENSEADRAGON]   (run by ./test.sh after
scripts/package.sh). OPENSEADRAGON is the build's fetched folder of OpenSeadragon's built
files: the package must then carry the zoom view's script and images.
"""
import fnmatch
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request

DEB, TIFF = sys.argv[1], sys.argv[2]
OPENSEADRAGON = sys.argv[3] if len(sys.argv) > 3 else None

# Every file and symbolic link of the package; folders are left out.
EXPECTED_FILES = {
    "etc/logrotate.d/lumoweb",
    "etc/lumoweb/lumohost.conf",
    "etc/lumoweb/scripts/_templates/lumopage.htm",
    "etc/lumoweb/scripts/lumoweb.so -> /usr/lib/lumoweb/lumoweb.so",
    "etc/lumoweb/scripts/pixconv.inf",
    "etc/lumoweb/scripts/pixconv.so -> /usr/lib/lumoweb/pixconv.so",
    "lib/systemd/system/lumohost.service",
    "lib/systemd/system/lumohost@.service",
    "usr/bin/lumocode",
    "usr/bin/lumohost",
    "usr/lib/lumoweb/CRDE2000.DLL",
    "usr/lib/lumoweb/lumoweb.so",
    "usr/lib/lumoweb/pixconv-decoder",
    "usr/lib/lumoweb/pixconv.so",
    "usr/share/doc/lumoweb/README.md.gz",
    "usr/share/doc/lumoweb/USAGE.md.gz",
    "usr/share/doc/lumoweb/changelog.gz",
    "usr/share/doc/lumoweb/converter-README.md.gz",
    "usr/share/doc/lumoweb/copyright",
    "usr/share/lumoweb/_templates/lumopage.htm",
    "usr/share/lumoweb/www/images/nopic.png",
    "usr/share/lumoweb/www/index.html",
    "usr/share/man/man1/lumocode.1.gz",
    "usr/share/man/man7/lumoweb.7.gz",
    "usr/share/man/man8/lumohost.8.gz",
}
if OPENSEADRAGON:
    EXPECTED_FILES |= {"usr/share/lumoweb/www/openseadragon/" + name
                       for name in ["openseadragon.min.js", "LICENSE.txt"]
                       + ["images/" + image for image in
                          os.listdir(os.path.join(OPENSEADRAGON, "images"))]}
CONFFILES = {"/etc/logrotate.d/lumoweb", "/etc/lumoweb/lumohost.conf",
             "/etc/lumoweb/scripts/pixconv.inf", "/etc/lumoweb/scripts/_templates/lumopage.htm"}
# The service and the template of further instances ("systemctl start lumohost@NAME").
UNITS = ["lumohost.service", "lumohost@.service"]
# The absolute places the package's files name, moved below the extracted tree.
PLACES = ["/etc/lumoweb", "/usr/lib/lumoweb", "/usr/share/lumoweb", "/usr/bin",
          "/var/log/lumoweb", "/srv/lumoweb"]


def run(*command, check=True):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: status {result.returncode}\n"
                             f"{result.stdout}{result.stderr}")
    return result


def field(name):
    return run("dpkg-deb", "--field", DEB, name).stdout.strip()


class Tree:
    """The package extracted into a temporary folder, its paths moved below it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="lumoweb-package-")
        run("dpkg-deb", "-x", DEB, self.root)
        for place in ("var/log/lumoweb", "srv/lumoweb/store"):
            os.makedirs(self.path(place))

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def moved(self, text):
        for place in PLACES:
            text = re.sub(re.escape(place) + r"\b", self.root + place, text)
        return text

    def rewrite(self, relative, change=lambda text: text):
        path = self.path(relative)
        with open(path) as source:
            text = change(self.moved(source.read()))
        with open(path, "w") as out:
            out.write(text)
        return text

    def rehome_links(self, folder):
        for name in os.listdir(self.path(folder)):
            link = os.path.join(self.path(folder), name)
            if os.path.islink(link) and os.readlink(link).startswith("/"):
                target = self.moved(os.readlink(link))
                os.unlink(link)
                os.symlink(target, link)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Host:
    """The extracted lumohost started with the extracted configuration."""

    def __init__(self, tree, conf):
        # The image library is found through the system loader here: the tree's
        # /usr/lib/lumoweb is not one of the fixed places.
        env = dict(os.environ, LD_LIBRARY_PATH=tree.path("/usr/lib/lumoweb"))
        self.process = subprocess.Popen([tree.path("/usr/bin/lumohost"), "--config", conf],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        self.urls = []
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                match = re.search(r"lumohost: listening on (\S+)", line)
                if match:
                    self.urls.append(match.group(1))
                if line.rstrip().endswith("lumohost: ready"):
                    ready.set()
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        ready.wait(60)
        if not self.urls:
            self.stop()
            raise AssertionError(f"lumohost did not start: {self.process.stderr.read()}")

    def fetch(self, target):
        with urllib.request.urlopen(self.urls[0] + target, timeout=60) as reply:
            return reply.status, reply.headers.get("Content-Type"), reply.read()

    def stop(self):
        self.process.terminate()
        status = self.process.wait(60)
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, errors


class PackageContents(unittest.TestCase):
    def test_lists_exactly_the_expected_files(self):
        listed = set()
        for line in run("dpkg-deb", "--contents", DEB).stdout.splitlines():
            if line.startswith("d"):
                continue
            name = line.split(None, 5)[5]
            listed.add(re.sub(r"^\./", "", name))
        self.assertEqual(listed, EXPECTED_FILES)

    def test_control_data(self):
        self.assertEqual(field("Package"), "lumoweb")
        self.assertEqual(field("Version"), re.search(r"lumoweb_([^_]+)_", DEB).group(1))
        depends = field("Depends")
        for library in ("adduser", "libmicrohttpd", "libtiff", "libvips", "libseccomp"):
            self.assertIn(library, depends)
        with tempfile.TemporaryDirectory() as control:
            run("dpkg-deb", "--control", DEB, control)
            with open(os.path.join(control, "conffiles")) as conffiles:
                self.assertEqual(set(conffiles.read().split()), CONFFILES)
            with open(os.path.join(control, "postinst")) as postinst:
                text = postinst.read()
            self.assertIn("adduser --system", text)
            self.assertIn("/srv/lumoweb/store", text)
            self.assertIn("/etc/lumoweb/grant.secret", text)


class ExtractedTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = Tree()
        cls.conf = cls.tree.path("/etc/lumoweb/lumohost.conf")
        # Free ports on loopback in place of 8080; the user running the tests in place of
        # lumoweb, which the package's postinst makes (started as that user, a no-op).
        def local(text):
            text = re.sub(r"^listen (.*):8080$", r"listen \1:0", text, flags=re.M)
            return re.sub(r"^user lumoweb$", f"user {pwd.getpwuid(os.geteuid()).pw_name}",
                          text, flags=re.M)
        cls.tree.rewrite("/etc/lumoweb/lumohost.conf", local)
        cls.tree.rewrite("/etc/lumoweb/scripts/pixconv.inf")
        cls.tree.rehome_links("/etc/lumoweb/scripts")
        shutil.copy(TIFF, cls.tree.path("/srv/lumoweb/store/4711.tif"))
        # The grant secret, as the package's postinst makes it.
        with open(os.open(cls.tree.path("/etc/lumoweb/grant.secret"),
                          os.O_WRONLY | os.O_CREAT, 0o600), "wb") as secret:
            secret.write(os.urandom(32))

    @classmethod
    def tearDownClass(cls):
        cls.tree.cleanup()

    def test_version_is_the_packages(self):
        out = run(self.tree.path("/usr/bin/lumohost"), "--version").stdout
        self.assertTrue(out.startswith(f"lumohost {field('Version')}\n"), out)
        for library in ("libmicrohttpd", "libtiff", "libvips"):
            self.assertRegex(out, rf"(?m)^{library} \d+\.\d+")

    def test_the_configuration_passes_the_check(self):
        env = dict(os.environ, LD_LIBRARY_PATH=self.tree.path("/usr/lib/lumoweb"))
        result = subprocess.run([self.tree.path("/usr/bin/lumohost"), "--check", "--config",
                                 self.conf], capture_output=True, text=True, env=env,
                                timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_serves_a_stored_tiff_its_pictures_and_the_start_page(self):
        host = Host(self.tree, self.conf)
        try:
            self.assertEqual(len(host.urls), 2, "both loopback listeners")
            status, kind, page = host.fetch("/scripts/lumoweb.dll/ShowImage?id=4711")
            self.assertEqual(status, 200)
            links = re.findall(r'URLArray\[\d+\] = "([^"]+)"', page.decode("latin-1"))
            self.assertGreaterEqual(len(links), 1, page[:2000])
            self.assertIn("/srv/lumoweb/store/", urllib.parse.unquote(links[0]))
            self.assertIn("4711.tif", urllib.parse.unquote(links[0]))
            link = re.sub(r"^https?://[^/]+", "", links[0])
            status, kind, picture = host.fetch(link)
            self.assertEqual((status, kind), (200, "image/png"))
            self.assertTrue(picture.startswith(b"\x89PNG"))
            status, kind, start = host.fetch("/index.html")
            self.assertIn(b"/scripts/lumoweb.dll/ShowImage", start)
            # The packaged settings confine "src" to the store.
            status, kind, page = host.fetch("/scripts/lumoweb.dll/ShowImage?id=passwd&ptn=x&src=/etc/")
            self.assertIn(b"Invalid Image Source", page)
            status, kind, nopic = host.fetch("/images/nopic.png")
            self.assertEqual(kind, "image/png")
            if OPENSEADRAGON:
                status, kind, script = host.fetch("/openseadragon/openseadragon.min.js")
                with open(os.path.join(OPENSEADRAGON, "openseadragon.min.js"), "rb") as built:
                    self.assertEqual(script, built.read())
        finally:
            status, errors = host.stop()
        self.assertEqual(status, 0, errors)
        with open(self.tree.path("/var/log/lumoweb/access.log")) as log:
            self.assertIn("GET /scripts/lumoweb.dll/ShowImage?id=4711", log.read())

    def unit_text(self, name):
        with open(self.tree.path("/lib/systemd/system/" + name)) as source:
            return source.read()

    def write_unit(self, folder, name):
        """The package's unit name, its paths moved below the tree, written into folder."""
        unit = os.path.join(folder, name)
        with open(unit, "w") as out:
            out.write(self.tree.moved(self.unit_text(name)))
        return unit

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_the_units_are_hardened(self):
        # systemd rates a service's exposure from 0 (shut in) to 10; 2.5 at most is "OK".
        for name in UNITS:
            with self.subTest(name), tempfile.TemporaryDirectory() as units:
                out = run("systemd-analyze", "security", "--offline=true", "--no-pager",
                          self.write_unit(units, name)).stdout
                level = re.search(r"Overall exposure level for lumohost(@\w*)?\.service: "
                                  r"(\d+\.\d+)", out)
                self.assertIsNotNone(level, out)
                self.assertLessEqual(float(level.group(2)), 2.5, out)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_accepts_the_units(self):
        for name in UNITS:
            with self.subTest(name), tempfile.TemporaryDirectory() as units:
                # The manual page is not installed here; the next test reads it.
                result = run("systemd-analyze", "verify", "--man=no",
                             self.write_unit(units, name), check=False)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_an_instance_is_the_service_with_its_own_file(self):
        def settings(text):
            return [line for line in text.splitlines()
                    if line and not line.startswith(("#", "Description="))]
        service = settings(self.unit_text("lumohost.service"))
        instance = settings(self.unit_text("lumohost@.service"))
        self.assertEqual(instance, [line.replace("/etc/lumoweb/lumohost.conf",
                                                 "/etc/lumoweb/%i.conf") for line in service])
        self.assertIn("ExecStart=/usr/bin/lumohost --config /etc/lumoweb/%i.conf", instance)

    def test_log_rotation_signals_every_instance(self):
        with open(self.tree.path("/etc/logrotate.d/lumoweb")) as source:
            script = re.search(r"postrotate\n(.*?)\n\s*endscript", source.read(), re.S).group(1)
        with tempfile.TemporaryDirectory() as bin:
            # A systemctl that writes down its arguments, one a line.
            with open(os.path.join(bin, "systemctl"), "w") as stub:
                stub.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {bin}/arguments\n')
            os.chmod(os.path.join(bin, "systemctl"), 0o755)
            # A file that an unquoted pattern would stand for in the shell.
            run("sh", "-c", f'PATH={bin}:"$PATH"; cd {bin}; touch lumohost@x.service; {script}')
            with open(os.path.join(bin, "arguments")) as recorded:
                arguments = recorded.read().splitlines()
        self.assertEqual(arguments[:3], ["kill", "--kill-whom=main", "--signal=HUP"])
        for unit in ("lumohost.service", "lumohost@site2.service", "lumohost@b.service"):
            self.assertTrue(any(fnmatch.fnmatchcase(unit, pattern) for pattern in arguments[3:]),
                            f"{unit} is not signalled: {arguments}")

    def test_manual_pages_render_without_warnings(self):
        for page in ("man8/lumohost.8.gz", "man1/lumocode.1.gz", "man7/lumoweb.7.gz"):
            result = subprocess.run(["man", "--warnings", "-l", "-Tutf8", "-Z",
                                     self.tree.path("/usr/share/man/" + page)],
                                    capture_output=True, text=True, timeout=60,
                                    env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual((result.returncode, result.stderr), (0, ""), page)


class Lintian(unittest.TestCase):
    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_no_errors_or_warnings(self):
        result = run("lintian", "--fail-on", "error,warning", DEB, check=False)
        sys.stderr.write("lintian:\n" + (result.stdout or "(nothing to say)\n"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
