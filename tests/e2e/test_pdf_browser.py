"""The shipped template's "Save as PDF" link and "Print" button in headless Chromium, over
the sample: offered once a picture came from the converter, leading to the converter's
PDF of the whole id (with the list page's code on a TLS listener seen as 443), Print
loading the inline PDF; a host without the converter offers neither.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_ARTIFACT_DIR and the
variables that tests/host/hostlib.py reads. Exits with 77 (skipped) when Chromium is not
installed.
"""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from browser import Browser, chromium_available  # noqa: E402
from hostlib import HostTestCase, wait_until  # noqa: E402
from test_iiif_parsers import SAMPLE, SCRIPTS  # noqa: E402
from test_tls import make_certificate  # noqa: E402
from test_viewer_http import security_code  # noqa: E402
from test_zoom import AccessLog, InBrowser  # noqa: E402

ARTIFACTS = os.environ["LUMO_ARTIFACT_DIR"]
LIST_PAGE = "/scripts/lumoweb.dll/ShowImage?id="
OFFERED = "!document.getElementById('save-pdf').hidden && !document.getElementById('print').hidden"

# What the page's own fetch of an address gives: status, type, disposition, first bytes.
FETCHED = """fetch({address}).then(async function (answer) {{
  var bytes = new Uint8Array(await answer.arrayBuffer());
  return [answer.status, answer.headers.get("Content-Type"),
          answer.headers.get("Content-Disposition"), String.fromCharCode.apply(null, bytes.slice(0, 5))];
}})"""


@unittest.skipUnless(chromium_available(), "chromium is not installed")
class PdfInBrowser(InBrowser, HostTestCase):
    @classmethod
    def set_up_class(cls, dir):
        os.makedirs(ARTIFACTS, exist_ok=True)
        dir.write("docroot/index.html", b"<!DOCTYPE html><title>pdf</title>")
        viewer = ["--mount", f"/scripts/lumoweb.dll={SCRIPTS}/lumoweb.so"]
        # The sample's links reach the converter at pixconv.exe, as ./run.sh mounts it.
        converter = ["--mount", f"/scripts/pixconv.exe={SCRIPTS}/pixconv.so"]
        cls.log = AccessLog(dir.join("access.log"))
        cert, key = make_certificate(dir)
        host = cls.start_host("--tls-listen", "127.0.0.1:0@443", "--cert", cert, "--key", key,
                              "--docroot", dir.join("docroot"), "--access-log", cls.log.path,
                              *viewer, *converter, mount=False)
        cls.url, cls.url_443 = host.urls[0], host.urls[1]
        cls.without_converter = cls.start_host("--docroot", dir.join("docroot"), *viewer,
                                               mount=False).urls[0]
        cls.browser = Browser(arguments=["--ignore-certificate-errors"])
        cls.addClassCleanup(cls.browser.close)

    def fetched(self, address):
        return self.evaluate(FETCHED.format(address=address))

    def test_save_and_print_lead_to_the_ids_pdf(self):
        self.browser.open(f"{self.url}{LIST_PAGE}10001")
        self.wait_for(OFFERED, "offering the PDF")
        link = self.evaluate("document.getElementById('save-pdf').href")
        self.assertEqual(link, f"{self.url}/scripts/pixconv.exe/pdf/10001")
        self.assertEqual(self.fetched(repr(link)),
                         [200, "application/pdf",
                          "attachment; filename=\"10001.pdf\"; filename*=UTF-8''10001.pdf", "%PDF-"])
        self.browser.screenshot(os.path.join(ARTIFACTS, "pdf-template-10001.png"))
        since = len(self.log.requests())
        self.evaluate("document.getElementById('print').click()")
        self.wait_for("document.getElementById('print-frame').src.endsWith('/pdf/10001?inline')",
                      "loading the document to print")
        printed = lambda: [status for _, path, status in self.log.requests()[since:]  # noqa: E731
                           if path.endswith("/pdf/10001?inline")]
        wait_until(printed)
        self.assertEqual(printed(), [200])

    def test_on_port_443_the_link_carries_the_list_pages_code(self):
        code = urllib.parse.quote(security_code("10001"), safe="")
        self.browser.open(f"{self.url_443}{LIST_PAGE}10001&Security={code}")
        self.wait_for(OFFERED, "offering the PDF")
        link = self.evaluate("document.getElementById('save-pdf').href")
        self.assertTrue(link.startswith(f"{self.url_443}/scripts/pixconv.exe/pdf/10001?Security="), link)
        self.assertEqual(self.fetched(repr(link))[0], 200)

    def test_without_the_converter_neither_is_offered(self):
        self.browser.open(f"{self.without_converter}{LIST_PAGE}10001")
        self.wait_for("!document.getElementById('message').hidden", "failing to show the picture")
        self.assertEqual(self.evaluate("[document.getElementById('save-pdf').hidden,"
                                       " document.getElementById('print').hidden]"), [True, True])


if __name__ == "__main__":
    if not chromium_available():
        print("no chromium: nothing to check")
        sys.exit(77)
    unittest.main(verbosity=2)
