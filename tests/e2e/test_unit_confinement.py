"""lumohost confined as its service unit (debian/lumoweb.lumohost.service) confines it, as
far as that goes without systemd: the unit's SystemCallFilter= allow list, expanded by
systemd-analyze, native calls only, and its MemoryDenyWriteExecute=, put on the process by
confined_run (confined_run.cpp) as systemd puts them on the service, HOME as the user
lumoweb has it. With the sample installation mounted, the confined host must pass its
check, answer the list page and the start page, and render thumbnails and image-service
tiles (libvips with its vector code) byte for byte as an unconfined host does; it must
stop cleanly. Those pictures are decoded by the converter's decode workers, each started
under the unit's filter and installing its own (converter/README.md, "Decode workers").

Environment (set by CMake): LUMO_UNIT, LUMO_CONFINED_RUN, LUMO_SAMPLE_DIR (build/sample)
and the variables that tests/host/hostlib.py reads. Exits with 77 (skipped) when
systemd-analyze is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import LUMOHOST, HostTestCase, request  # noqa: E402
from pictures import decode_png, jpeg_size  # noqa: E402

UNIT = os.environ["LUMO_UNIT"]
CONFINED_RUN = os.environ["LUMO_CONFINED_RUN"]
SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
VIEWER = "/scripts/lumoweb.dll"
EXE = "/scripts/pixconv.exe"
DLL = "/scripts/pixconv.dll"
DOCUMENT = os.path.join(SAMPLE, "store", "10", "10001.tif")
# The home of the user lumoweb (debian/lumoweb.postinst): libvips's vector code then puts
# its code file into the temporary folder, the service's private /tmp.
UNIT_ENVIRONMENT = {"HOME": "/nonexistent"}


def unit_values(name):
    """The values of the unit's setting `name`, in their order."""
    with open(UNIT) as unit:
        return re.findall(rf"^{name}=(.*)$", unit.read(), re.MULTILINE)


def expand(names):
    """System calls and groups (@name) as single calls, the groups read from
    systemd-analyze syscall-filter."""
    calls, pending, seen = set(), list(names), set()
    while pending:
        name = pending.pop()
        if not name.startswith("@"):
            calls.add(name)
        elif name not in seen:
            seen.add(name)
            listing = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                                     capture_output=True, text=True).stdout
            # The group's name, then its members indented, with comment lines.
            pending += [line.strip() for line in listing.splitlines()[1:]
                        if line.strip() and not line.strip().startswith("#")]
    return calls


def allowed_calls():
    """The calls that the unit's SystemCallFilter= lines allow, as systemd reads them: an
    allow list holds @default besides its own calls, a "~" line takes its calls away."""
    lines = unit_values("SystemCallFilter")
    if not lines or lines[0].startswith("~") or any(":" in line for line in lines):
        raise AssertionError(f"{UNIT}: SystemCallFilter= is no allow list as confined_run "
                             f"applies it: {lines}")
    allowed = expand(["@default"])
    for line in lines:
        calls = expand(line.lstrip("~").split())
        allowed = allowed - calls if line.startswith("~") else allowed | calls
    return allowed


def confinement():
    """The command that runs a program as the unit confines it."""
    command = [CONFINED_RUN]
    if unit_values("MemoryDenyWriteExecute")[-1:] == ["yes"]:
        command.append("--memory-deny-write-execute")
    return command + [",".join(sorted(allowed_calls()))]


def sample_arguments():
    scripts = os.path.join(SAMPLE, "scripts")
    return ["--docroot", os.path.join(SAMPLE, "docroot"),
            "--mount", f"{VIEWER}={scripts}/lumoweb.so",
            "--mount", f"{EXE}={scripts}/pixconv.so",
            "--mount", f"{DLL}={scripts}/pixconv.so"]


class ConfinedHost(HostTestCase):
    """The confined host (cls.host) and an unconfined one whose pictures it must match."""

    @classmethod
    def set_up_class(cls, dir):
        cls.command = confinement()
        cls.start_host(*sample_arguments(), mount=False, launcher=cls.command,
                       env=UNIT_ENVIRONMENT)
        cls.unconfined = cls.start_host(*sample_arguments(), mount=False)

    def test_the_check_passes(self):
        result = subprocess.run(self.command + [LUMOHOST, "--check"] + sample_arguments(),
                                capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, **UNIT_ENVIRONMENT))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_list_page_its_picture_and_the_start_page(self):
        page = request(self.port, "GET", f"{VIEWER}/ShowImage?id=10001")
        self.assertEqual(page.status, 200)
        links = re.findall(r'URLArray\[\d+\] = "([^"]+)"', page.body.decode("latin-1"))
        self.assertEqual(len(links), 3, page.body[:2000])
        picture = request(self.port, "GET", re.sub(r"^https?://[^/]+", "", links[0]))
        self.assertEqual((picture.status, picture.header("Content-Type")), (200, "image/png"))
        self.assertGreater(decode_png(picture.body).width, 0)
        start = request(self.port, "GET", "/index.html")
        self.assertEqual(start.status, 200)

    def test_pictures_match_the_unconfined_hosts(self):
        # The three pages of the document: gray 850x1100, bilevel 1728x2200, RGB 1024x768.
        lookup = request(self.unconfined.port(), "GET", f"{DLL}/iiif/3/lookup?filename="
                         + urllib.parse.quote(DOCUMENT) + "&page=2")
        self.assertEqual(lookup.status, 303)
        service = re.sub(r"^https?://[^/]+(.*)/info\.json$", r"\1", lookup.header("Location"))
        thumbnail = f"{DLL}/getImage?filename={urllib.parse.quote(DOCUMENT)}&width=100"
        cases = [
            (thumbnail, "image/png", (100, 129)),
            (thumbnail + "&page=1", "image/png", (100, 127)),
            (thumbnail + "&page=2", "image/png", (100, 75)),
            (f"{service}/0,0,512,512/256,/0/default.jpg", "image/jpeg", (256, 256)),
            (f"{service}/512,256,512,512/200,/0/gray.png", "image/png", (200, 200)),
        ]
        for target, kind, size in cases:
            with self.subTest(target=target):
                reply = request(self.port, "GET", target)
                self.assertEqual((reply.status, reply.header("Content-Type")), (200, kind),
                                 reply.body[:200])
                if kind == "image/png":
                    png = decode_png(reply.body)
                    self.assertEqual((png.width, png.height), size)
                else:
                    self.assertEqual(jpeg_size(reply.body), size)
                self.assertEqual(reply.body, request(self.unconfined.port(), "GET", target).body)


if __name__ == "__main__":
    if not shutil.which("systemd-analyze"):
        print("SKIPPED: the unit's system-call filter is read with systemd-analyze (Debian "
              "package systemd; ./test.sh installs it)")
        sys.exit(77)
    unittest.main(verbosity=2)
