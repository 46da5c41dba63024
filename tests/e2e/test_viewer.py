"""Browser checks of the sample installation: headless Chromium opens image list pages
served by lumohost on a free loopback port and works the default template as a user
would (drop-down, previous/next, arrow keys, thumbnails, a picture that fails).

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_ARTIFACT_DIR (where
screenshots are kept), and the variables that tests/host/hostlib.py reads. Exits with 77
(skipped) when Chromium is not installed.
"""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from browser import Browser, chromium_available  # noqa: E402
from hostlib import HostTestCase  # noqa: E402

SAMPLE = os.environ["LUMO_SAMPLE_DIR"]
ARTIFACTS = os.environ["LUMO_ARTIFACT_DIR"]
CONVERTER = os.path.join(SAMPLE, "scripts", "pixconv.so")
HAVE_CONVERTER = os.path.exists(CONVERTER)  # follows the link to the built library
NO_CONVERTER = "pixconv.so is not built yet: no pictures to check"
LIST_PAGE = "/scripts/lumoweb.dll/ShowImage?id="


def sample_files(image_id):
    """The manifest's files of an id, in the order the list page enumerates them."""
    with open(os.path.join(SAMPLE, "manifest.json")) as manifest:
        files = [f for f in json.load(manifest)["files"] if f["id"] == image_id]
    return sorted(files, key=lambda f: (f["name"].upper(), f["name"]))


def expected_entries(image_id):
    """(option label without its date, picture width, picture height) per list entry."""
    entries = []
    for file in sample_files(image_id):
        pages = file["pages"]
        if file["kind"] != "tiff":
            entries.append((file["name"], pages[0]["width"], pages[0]["height"]))
            continue
        for number, page in enumerate(pages, 1):
            label = file["name"] + (f" [pg-{number}]" if len(pages) > 1 else "")
            # Pages with differing resolutions come back with square pixels.
            height = round(page["height"] * page["x_dpi"] / page["y_dpi"])
            entries.append((label, page["width"], height))
    return entries


# The state of the shown picture, as one JSON-friendly value.
PICTURE_STATE = """({
  src: picture.currentSrc, complete: picture.complete, hidden: picture.hidden,
  width: picture.naturalWidth, height: picture.naturalHeight,
  position: document.getElementById('position').textContent,
  dimensions: document.getElementById('dimensions').textContent,
  message: document.getElementById('message').hidden ? null
           : document.getElementById('message').innerText })"""


class ViewerTest(HostTestCase):
    """lumohost over the sample installation, as ./run.sh starts it, and one browser."""

    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        args = ["--docroot", os.path.join(SAMPLE, "docroot"),
                "--mount", f"/scripts/lumoweb.dll={SAMPLE}/scripts/lumoweb.so"]
        if HAVE_CONVERTER:
            args += ["--mount", f"/scripts/pixconv.exe={CONVERTER}",
                     "--mount", f"/scripts/pixconv.dll={CONVERTER}"]
        return args

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        super().setUpClass()
        cls.url = cls.host.urls[0]
        cls.browser = Browser()
        cls.addClassCleanup(cls.browser.close)

    def open_list(self, image_id):
        self.browser.open(self.url + LIST_PAGE + image_id)
        self.browser.evaluate("window.picture = document.getElementById('picture')")

    def choose(self, index):
        """Chooses an entry in the drop-down as a user does: a new selection and its event."""
        self.browser.evaluate(f"(function () {{ var s = document.getElementById('pages');"
                              f" s.selectedIndex = {index};"
                              f" s.dispatchEvent(new Event('change')); }})()")

    def wait_for_picture(self, index):
        """Waits until entry index's picture has loaded or failed; gives PICTURE_STATE."""
        # The browser gives currentSrc normalised ("<" and ">" escaped, for instance).
        # The template's load and error handlers drop the class "loading".
        self.browser.wait_for(f"picture.currentSrc === new URL(URLArray[{index}]).href && "
                              f"picture.complete && !picture.classList.contains('loading')")
        return self.browser.evaluate(PICTURE_STATE)

    def assert_shows(self, index, entries):
        label, width, height = entries[index]
        state = self.wait_for_picture(index)
        with self.subTest(entry=label):
            self.assertIsNone(state["message"], state)
            self.assertEqual((state["width"], state["height"]), (width, height), state)
            self.assertEqual(state["position"], f"Page {index + 1} of {len(entries)}")
            self.assertIn(f"{width} \u00d7 {height} px", state["dimensions"])

    def test_drop_down_holds_the_pages_of_each_sample_id(self):
        for image_id in ("10001", "10002", "20001"):
            with self.subTest(id=image_id):
                self.open_list(image_id)
                options = self.browser.evaluate(
                    "Array.from(document.querySelectorAll('#pages option'), o => o.text)")
                labels = [re.sub(r" \(\d\d \w{3} \d{4} \d\d:\d\d\)$", "", o) for o in options]
                expected = expected_entries(image_id)
                self.assertEqual(labels, [label for label, _, _ in expected], options)
                count = self.browser.evaluate("document.getElementById('count').textContent")
                self.assertEqual(count, str(len(expected)))
                links = self.browser.evaluate("URLArray")
                self.assertEqual(len(links), len(expected))
                for link in links:
                    self.assertTrue(link.startswith(self.url + "/scripts/pixconv.exe/getImage?"
                                                    "filename="), link)

    def test_unknown_id_lands_on_the_no_image_picture(self):
        self.browser.open(self.url + LIST_PAGE + "99999")
        self.assertEqual(self.browser.evaluate("location.pathname"), "/images/nopic.png")
        self.assertTrue(self.browser.wait_for("document.images.length === 1 && "
                                              "document.images[0].naturalWidth > 0"))

    @unittest.skipUnless(HAVE_CONVERTER, NO_CONVERTER)
    def test_pages_drop_down_keys_and_thumbnails(self):
        entries = expected_entries("10001")
        self.open_list("10001")
        self.assert_shows(0, entries)
        self.choose(1)
        self.assert_shows(1, entries)
        self.browser.screenshot(os.path.join(ARTIFACTS, "list-page-10001-page2.png"))
        # Arrow keys move on and back; they stop at either end.
        for key, code, key_code, index in (("ArrowRight", "ArrowRight", 39, 2),
                                           ("ArrowRight", "ArrowRight", 39, 2),
                                           ("ArrowLeft", "ArrowLeft", 37, 1)):
            self.browser.evaluate("document.activeElement.blur()")
            self.browser.press(key, code, key_code)
            self.assert_shows(index, entries)
        self.browser.evaluate("document.getElementById('previous').click()")
        self.assert_shows(0, entries)
        self.assertTrue(self.browser.evaluate("document.getElementById('previous').disabled"))
        thumbs = self.browser.wait_for(
            "(function () { var t = Array.from(document.querySelectorAll('#strip img'));"
            " return t.every(i => i.complete) && t.map(i => [i.naturalWidth, i.currentSrc]); })()")
        self.assertEqual([width for width, _ in thumbs], [120] * len(entries), thumbs)
        links = self.browser.evaluate("URLArray.map(link => new URL(link + '&width=120').href)")
        self.assertEqual([src for _, src in thumbs], links)

    @unittest.skipUnless(HAVE_CONVERTER, NO_CONVERTER)
    def test_fax_pages_and_a_picture_sent_as_it_is(self):
        entries = expected_entries("10002")
        self.open_list("10002")
        for index in range(len(entries)):
            self.choose(index)
            self.assert_shows(index, entries)
        self.browser.screenshot(os.path.join(ARTIFACTS, "list-page-10002-fax.png"))
        failed = self.browser.wait_for(
            "(function () { var t = Array.from(document.querySelectorAll('#strip img'));"
            " return t.every(i => i.complete) &&"
            " [t.filter(i => i.naturalWidth === 0).length]; })()")
        self.assertEqual(failed, [0])

    def test_a_picture_that_fails_is_explained(self):
        # A link whose file is gone answers 404; one outside the image roots 403, as an
        # expired code does.
        cases = [("/images/gone.png", "no longer stored")]
        if HAVE_CONVERTER:
            cases.append(("/scripts/pixconv.exe/getImage?filename=%2Fetc%2Fpasswd",
                          "Reload the list to get fresh links"))
        for path, explanation in cases:
            with self.subTest(path=path):
                self.open_list("10001")
                self.browser.evaluate(f"URLArray[1] = location.origin + {json.dumps(path)}")
                self.choose(1)
                self.browser.wait_for("!document.getElementById('message').hidden && "
                                      f"document.getElementById('message').innerText"
                                      f".includes({json.dumps(explanation)})")
                state = self.browser.evaluate(PICTURE_STATE)
                self.assertTrue(state["hidden"], state)
                self.assertIn(explanation, state["message"] or "", state)
                self.assertIn("Reload the list", state["message"])
        self.browser.screenshot(os.path.join(ARTIFACTS, "list-page-failed-picture.png"))


if __name__ == "__main__":
    if not chromium_available():
        print("SKIPPED: the browser checks need Chromium (Debian package chromium; "
              "./test.sh installs it)")
        sys.exit(77)
    unittest.main(verbosity=2)
