"""The converter's PDF over real HTTP: lumohost over the sample's images (the second
listener reported as port 443) with the converter and the viewer mounted as ./run.sh
mounts them, pdflimit=5. Each PDF is read back with qpdf and poppler's tools.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_PIXCONV and the
variables that tests/host/hostlib.py reads.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, request  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
PIXCONV = os.environ["LUMO_PIXCONV"]
DLL = "/scripts/pixconv.dll"


def pdf_tool(*arguments):
    """A tool's output on the PDF; fails the test when the tool fails."""
    return subprocess.run(arguments, check=True, capture_output=True, text=True).stdout


class PdfOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store")
        shutil.copytree(os.path.join(SAMPLE, "store"), cls.store)
        # Six pages: more than pdflimit (getpattern=** files an id under its first two
        # characters).
        os.makedirs(os.path.join(cls.store, "ma"))
        for name in ("many_a.tif", "many_b.tif"):
            shutil.copy(os.path.join(cls.store, "10", "10001.tif"), os.path.join(cls.store, "ma", name))
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        dir.write("scripts/pixconv.inf",
                  f"getsource={cls.store}/\r\ngetpattern=**\r\npdflimit=5\r\n".encode())
        return ["--listen", "127.0.0.1:0@443",
                "--mount", f"{DLL}={dir.join('scripts')}/pixconv.so"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port_443 = cls.host.port(1)

    def read_back(self, body):
        """Writes the PDF to a file of the test's and checks it with qpdf; its path."""
        handle, path = tempfile.mkstemp(suffix=".pdf", dir=self.dir.join())
        with os.fdopen(handle, "wb") as out:
            out.write(body)
        self.assertIn("No syntax or stream encoding errors found", pdf_tool("qpdf", "--check", path))
        return path

    def test_the_pdf_of_a_sample_id(self):
        reply = request(self.port, "GET", f"{DLL}/pdf/10001")
        self.assertEqual(reply.status, 200, reply.body[:200])
        self.assertEqual(reply.header("Content-Type"), "application/pdf")
        self.assertEqual(reply.header("Content-Length"), str(len(reply.body)))
        self.assertEqual(reply.header("Content-Disposition"),
                         "attachment; filename=\"10001.pdf\"; filename*=UTF-8''10001.pdf")
        path = self.read_back(reply.body)
        self.assertRegex(pdf_tool("pdfinfo", path), r"Pages: +3\n")
        # The fax page (1728 x 2200 at 200 dpi) goes in as its stored strips.
        listed = [line.split() for line in pdf_tool("pdfimages", "-list", path).splitlines()[2:]]
        self.assertEqual({row[0] for row in listed if row[8] == "ccitt"}, {"2"})
        self.assertRegex(pdf_tool("pdfinfo", "-f", "2", "-l", "2", path), r"Page +2 size: +622\.08 x 792 pts")
        inline = request(self.port, "GET", f"{DLL}/pdf/10001?inline")
        self.assertTrue(inline.header("Content-Disposition").startswith("inline; "))
        self.assertEqual(inline.body, reply.body)

    def test_a_file_or_one_page_by_the_list_pages_link_query(self):
        path = urllib.parse.quote(os.path.join(self.store, "10", "10002.tif"))
        reply = request(self.port, "GET", f"{DLL}/pdf?filename={path}&page=1")
        self.assertEqual(reply.status, 200, reply.body[:200])
        self.assertEqual(reply.header("Content-Disposition"),
                         "attachment; filename=\"10002-page2.pdf\"; filename*=UTF-8''10002-page2.pdf")
        self.assertRegex(pdf_tool("pdfinfo", self.read_back(reply.body)), r"Pages: +1\n")

    def test_revalidates_by_the_files_stamps(self):
        first = request(self.port, "GET", f"{DLL}/pdf/10002")
        self.assertEqual(first.status, 200)
        for headers in ({"If-None-Match": first.header("ETag")},
                        {"If-Modified-Since": first.header("Last-Modified")}):
            with self.subTest(headers=headers):
                again = request(self.port, "GET", f"{DLL}/pdf/10002", headers=headers)
                self.assertEqual((again.status, again.body), (304, b""))
                self.assertEqual(again.header("ETag"), first.header("ETag"))

    def test_refusals(self):
        cases = [
            (f"{DLL}/pdf/many", 413),  # six pages, pdflimit=5
            (f"{DLL}/pdf/99999", 404),
            (f"{DLL}/pdf/1000%2A", 400),
            (f"{DLL}/pdf?filename={urllib.parse.quote(self.dir.join('elsewhere.tif'))}", 403),
        ]
        for target, status in cases:
            with self.subTest(target=target):
                self.assertEqual(request(self.port, "GET", target).status, status)

    def test_on_port_443_the_code_rule_of_the_manifest(self):
        """The PDF and the manifest of an id answer alike: the id's code, or the grant it
        made, opens both; none, or another id's code, neither."""
        code = urllib.parse.quote(security_code("10001"), safe="")
        coded = request(self.port_443, "GET", f"{DLL}/pdf/10001?Security={code}")
        self.assertEqual(coded.status, 200)
        self.assertEqual(coded.header("Cache-Control"), "private, no-cache")
        cookie = coded.header("Set-Cookie").split(";", 1)[0]
        other = urllib.parse.quote(security_code("10002"), safe="")
        cases = [("", {}, 403), (f"?Security={other}", {}, 403), (f"?Security={code}", {}, 200),
                 ("", {"Cookie": cookie}, 200)]
        for query, headers, status in cases:
            for document in ("pdf", "iiif/manifest"):
                with self.subTest(document=document, query=query, headers=headers):
                    reply = request(self.port_443, "GET", f"{DLL}/{document}/10001{query}",
                                    headers=headers)
                    self.assertEqual(reply.status, status)
        # The grant is the id's alone.
        self.assertEqual(request(self.port_443, "GET", f"{DLL}/pdf/10002",
                                 headers={"Cookie": cookie}).status, 403)


if __name__ == "__main__":
    main()
