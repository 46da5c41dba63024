"""The converter's IIIF answers read by published parsers nobody here wrote: lumohost over
the sample installation, the manifest of every sample id and the info.json of every
canvas's image service fetched over real HTTP, then tests/iiif/validate.mjs (node, with
the npm packages the build fetched) run over them. The lookup that the template's zoom
view uses leads each list-page link to the info.json of the same page.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_NODE, LUMO_WEB_MODULES,
and the variables that tests/host/hostlib.py reads. Exits with 77 (skipped) when the build's
npm packages were not fetched.
"""
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, request  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
SCRIPTS = os.path.join(SAMPLE, "scripts")
VALIDATOR = os.path.join(os.path.dirname(__file__), "..", "iiif", "validate.mjs")
CONVERTER = "/scripts/pixconv.dll"
IDS = ("10001", "10002", "20001")


def sample_arguments():
    """lumohost's arguments over the sample as ./run.sh starts it, with a second listener
    that the extensions see as 443."""
    return ["--listen", "127.0.0.1:0@443", "--docroot", os.path.join(SAMPLE, "docroot"),
            "--mount", f"/scripts/lumoweb.dll={SCRIPTS}/lumoweb.so",
            "--mount", f"/scripts/pixconv.exe={SCRIPTS}/pixconv.so",
            "--mount", f"{CONVERTER}={SCRIPTS}/pixconv.so"]


def target(address):
    """The path and query of an absolute address, for request()."""
    parts = urllib.parse.urlsplit(address)
    return parts.path + ("?" + parts.query if parts.query else "")


def list_links(port, image_id, query=""):
    """The picture links of an id's list page, as its template receives them."""
    page = request(port, "GET", f"/scripts/lumoweb.dll/ShowImage?id={image_id}{query}")
    assert page.status == 200, (image_id, page.status)
    return [link for link in
            re.findall(r'URLArray\[\d+\]\s*=\s*"([^"]*)"', page.body.decode("latin-1"))]


class IiifOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        return sample_arguments()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port_443 = cls.host.port(1)

    def fetch_json(self, port, address, name):
        """GETs a JSON answer, checks its status, and keeps it as a file. The sample sets no
        corsorigins: no answer lets another origin read it."""
        reply = request(port, "GET", target(address), headers={"Origin": "https://a.example"})
        self.assertEqual(reply.status, 200, f"{address}: {reply.body[:300]!r}")
        self.assertIsNone(reply.header("Access-Control-Allow-Origin"), address)
        document = reply.json()
        path = self.dir.write(f"{name}.json", reply.body)
        return document, path

    def documents(self, port, query=""):
        """The manifests of the sample ids and the info.json of every canvas's service."""
        files = []
        for image_id in IDS:
            manifest, path = self.fetch_json(
                port, f"{CONVERTER}/iiif/manifest/{image_id}{query(image_id)}", image_id)
            files.append(path)
            for number, canvas in enumerate(manifest["items"], 1):
                for page in canvas["items"]:
                    for annotation in page["items"]:
                        for service in annotation["body"].get("service", []):
                            _, path = self.fetch_json(port, service["id"] + "/info.json",
                                                      f"{image_id}-{port}-{number}")
                            files.append(path)
        return files

    def validate(self, files):
        result = subprocess.run([os.environ["LUMO_NODE"], VALIDATOR, *files], text=True,
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.count(": ok\n"), len(files), result.stdout)

    def test_published_parsers_accept_every_manifest_and_info(self):
        files = self.documents(self.port, lambda image_id: "")
        self.assertGreater(len(files), len(IDS))
        self.validate(files)

    def test_published_parsers_accept_them_with_codes_on_443(self):
        files = self.documents(self.port_443,
                               lambda image_id: "?Security=" + security_code(image_id))
        self.validate(files)

    def test_lookup_leads_each_list_link_to_the_info_of_its_canvas(self):
        for image_id in IDS:
            manifest = request(self.port, "GET", f"{CONVERTER}/iiif/manifest/{image_id}").json()
            sizes = [(canvas["width"], canvas["height"]) for canvas in manifest["items"]]
            links = list_links(self.port, image_id)
            self.assertEqual(len(links), len(sizes), image_id)
            for index, link in enumerate(links):
                with self.subTest(link=link):
                    lookup = link.replace("/getImage?", "/iiif/3/lookup?", 1)
                    reply = request(self.port, "GET", target(lookup))
                    self.assertEqual(reply.status, 303, reply.body[:300])
                    location = reply.header("Location")
                    # Absolute, below the mount that the link names.
                    self.assertTrue(location.startswith(link.split("/getImage?")[0]
                                                        + "/iiif/3/"), location)
                    self.assertTrue(location.endswith("/info.json"), location)
                    info = request(self.port, "GET", target(location)).json()
                    self.assertEqual((info["width"], info["height"]), sizes[index])


def fetched():
    """Whether the build fetched the npm packages (a failed fetch leaves none)."""
    return os.path.isdir(os.path.join(os.environ.get("LUMO_WEB_MODULES", ""), "@iiif", "parser"))


if __name__ == "__main__":
    if not fetched():
        print("the npm packages were not fetched: nothing to check")
        sys.exit(77)
    main()
