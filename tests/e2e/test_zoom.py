"""The zoom view in headless Chromium: OpenSeadragon (as the build fetched it) opens a page
of the sample's multi-page G4 document through the converter's lookup and IIIF image
service, zooms in, every tile request answers 200 and the screenshot shows the page's own
pixels; the shipped template offers the zoom view only where the docroot has OpenSeadragon.
On a TLS listener seen as 443 the list page's pictures make the converter's grant, which
keeps the zoom view going once the links' codes have expired; without a grant the page
closes the zoom view and says that access has ended, without reloading.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_ARTIFACT_DIR (where
screenshots are kept), and the variables that tests/host/hostlib.py reads. Exits with 77
(skipped) when Chromium is not installed or the build has no OpenSeadragon (its fetch
failed).
"""
import base64
import datetime
import os
import re
import shutil
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from browser import Browser, chromium_available  # noqa: E402
from hostlib import HostTestCase, request, wait_until  # noqa: E402
from pictures import decode_png  # noqa: E402
from test_iiif_parsers import SAMPLE, SCRIPTS, list_links, target  # noqa: E402
from test_tls import make_certificate  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

ARTIFACTS = os.environ["LUMO_ARTIFACT_DIR"]
OPENSEADRAGON = os.path.join(SAMPLE, "docroot", "openseadragon")
LIST_PAGE = "/scripts/lumoweb.dll/ShowImage?id="
G4_PAGE = 1  # the second entry of 10001: a 1728 x 2200 CCITT G4 page

# OpenSeadragon alone on a page, drawing on a canvas without smoothing and without
# animations, so that a zoom of 1 shows the page's pixels one to one.
VIEWER_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>tiles</title>
<style>html, body { margin: 0; height: 100%; } #view { height: 100%; background: #808080; }</style>
<script src="/openseadragon/openseadragon.min.js"></script></head>
<body><div id="view"></div><script>
var tiles = { loaded: 0, failed: [] };
var viewer = OpenSeadragon({ id: "view", prefixUrl: "/openseadragon/images/",
  tileSources: new URLSearchParams(location.search).get("source"), drawer: "canvas",
  imageSmoothingEnabled: false, animationTime: 0, blendTime: 0, immediateRender: true,
  showNavigationControl: false });
viewer.addHandler("open", function () { window.opened = true; });
viewer.addHandler("open-failed", function (e) { window.openFailed = String(e.message); });
viewer.addHandler("tile-loaded", function () { tiles.loaded++; });
viewer.addHandler("tile-load-failed", function (e) { tiles.failed.push(e.tile.getUrl()); });
</script></body></html>
"""

ACCESS_ENDED = ("This browser's access to this document has ended. Open the document again"
                " from the document portal.")

ZOOM_VIEW_SHOWN = ("!document.getElementById('zoom-view').hidden && "
                   "document.querySelector('#zoom-view .openseadragon-canvas canvas') !== null")


def gray(rows, channels):
    return [[sum(row[i:i + channels]) // channels for i in range(0, len(row), channels)]
            for row in rows]


def screenshot_region(browser, x, y, width, height):
    """The gray values of a region of the browser's page, as shown."""
    data = browser.call("Page.captureScreenshot", format="png",
                        clip={"x": x, "y": y, "width": width, "height": height, "scale": 1})["data"]
    png = decode_png(base64.b64decode(data))
    return gray(png.rows, len(png.rows[0]) // png.width)


def service_region(port, service, x, y, width, height):
    """The gray values of a region of a page at full size, from its image service."""
    address = f"{service}/{x},{y},{width},{height}/max/0/default.png"
    reply = request(port, "GET", target(address))
    assert reply.status == 200, (address, reply.status)
    png = decode_png(reply.body)
    return gray(png.rows, len(png.rows[0]) // png.width)


class InBrowser:
    """What a test case with a Browser at self.browser asks of its page."""

    def evaluate(self, expression):
        return self.browser.evaluate(expression)

    def wait_for(self, expression, what, timeout=30):
        value = self.browser.wait_for(expression, timeout)
        self.assertTrue(value, f"{what} did not happen: {expression}")
        return value


def identifier_code(path):
    """The code in the identifier of an image service address's path, or ""."""
    identifier = path.split("/iiif/3/", 1)[1].split("/", 1)[0]
    parts = identifier.split(".")
    return parts[2] if len(parts) > 2 else ""


def mismatch(left, right):
    """The share of pixels whose gray values differ by more than a quarter of the range."""
    pairs = [(a, b) for row_a, row_b in zip(left, right) for a, b in zip(row_a, row_b)]
    return sum(abs(a - b) > 64 for a, b in pairs) / len(pairs)


class AccessLog:
    """The host's access log: (method, target, status) a line, the lines read so far kept."""

    def __init__(self, path):
        self.path = path

    def requests(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="latin-1") as log:
            return [(m[1], m[2], int(m[3])) for m in
                    re.finditer(r'"(\w+) (\S+) HTTP/[\d.]+" (\d{3}) ', log.read())]

    def tiles(self, since=0):
        """The image requests of the image service after the first `since` lines."""
        return [(path, status) for _, path, status in self.requests()[since:]
                if "/iiif/3/" in path and re.search(r"/\w+\.(jpg|png|webp)$", path)]


@unittest.skipUnless(chromium_available(), "chromium is not installed")
class ZoomInBrowser(InBrowser, HostTestCase):
    @classmethod
    def set_up_class(cls, dir):
        os.makedirs(ARTIFACTS, exist_ok=True)
        dir.write("docroot/tiles.html", VIEWER_PAGE.encode())
        shutil.copytree(OPENSEADRAGON, dir.join("docroot", "openseadragon"))
        dir.write("plain/index.html", b"<!DOCTYPE html><title>no zoom</title>")
        mounts = ["--mount", f"/scripts/lumoweb.dll={SCRIPTS}/lumoweb.so",
                  "--mount", f"/scripts/pixconv.exe={SCRIPTS}/pixconv.so",
                  "--mount", f"/scripts/pixconv.dll={SCRIPTS}/pixconv.so"]
        cls.log = AccessLog(dir.join("access.log"))
        # HTTPS on a port the extensions see as 443: codes are checked, links are https.
        cls.cert, key = make_certificate(dir)
        secure = cls.start_host("--tls-listen", "127.0.0.1:0@443", "--cert", cls.cert,
                                "--key", key, "--docroot", dir.join("docroot"),
                                "--access-log", cls.log.path, *mounts, mount=False)
        cls.plain = cls.start_host("--docroot", dir.join("plain"), *mounts, mount=False)
        cls.browser = Browser(arguments=["--ignore-certificate-errors"])
        cls.addClassCleanup(cls.browser.close)
        cls.url, cls.url_443 = secure.urls[0], secure.urls[1]

    def assert_tiles_answered(self, since):
        """Waits until tiles were asked for since the log's line `since`; all answered 200."""
        wait_until(lambda: self.log.tiles(since))
        tiles = self.log.tiles(since)
        self.assertTrue(tiles, "no tile was asked for")
        self.assertEqual([t for t in tiles if t[1] != 200], [], "tiles not answered 200")
        return tiles

    def screenshot_region(self, x, y, width, height):
        return screenshot_region(self.browser, x, y, width, height)

    def service_region(self, info_id, x, y, width, height):
        return service_region(self.host.port(0), info_id, x, y, width, height)

    def test_openseadragon_zooms_into_a_g4_page_with_the_pages_pixels(self):
        link = list_links(self.host.port(0), "10001")[G4_PAGE]
        lookup = link.replace("/getImage?", "/iiif/3/lookup?", 1)
        since = len(self.log.requests())
        self.browser.open(f"{self.url}/tiles.html?source={urllib.parse.quote(lookup, safe='')}")
        self.wait_for("window.opened || window.openFailed", "opening the tile source")
        self.assertIsNone(self.evaluate("window.openFailed || null"))
        source = self.evaluate("(function () { var s = viewer.world.getItemAt(0).source;"
                               " return [s.width, s.height, s.id || s['@id']]; })()")
        self.assertEqual(source[:2], [1728, 2200])
        # A zoom of 1 around a point of the page's lines of text.
        centre_x, centre_y, side = 430, 330, 160
        self.evaluate(f"""(function () {{ var v = viewer.viewport;
          v.zoomTo(v.imageToViewportZoom(1), null, true);
          v.panTo(v.imageToViewportCoordinates(new OpenSeadragon.Point({centre_x}, {centre_y})),
                  true);
          window.zoomedAt = tiles.loaded; }})()""")
        self.wait_for("tiles.loaded > window.zoomedAt && viewer.world.getItemAt(0).getFullyLoaded()"
                      " && !viewer.world.needsDraw()", "loading the zoomed tiles")
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        self.browser.screenshot(os.path.join(ARTIFACTS, "zoom-openseadragon-g4.png"))
        self.assertEqual(self.evaluate("tiles.failed"), [])
        self.assert_tiles_answered(since)
        # Each tile of this page is its region shrunk by one of the scale factors, and some
        # are at full size.
        factors = self.evaluate("viewer.world.getItemAt(0).source.scale_factors")
        service = target(source[2]) + "/"
        tiles = [path for path, _ in self.log.tiles(since) if path.startswith(service)]
        shrinks = set()
        for path in tiles:
            match = re.fullmatch(r"(full|\d+,\d+,(\d+),(\d+))/(\d+),(\d*)/0/default\.jpg",
                                 path[len(service):])
            self.assertIsNotNone(match, path)
            width, height = (int(match[2]), int(match[3])) if match[2] else source[:2]
            size_w = int(match[4])
            factor = next((f for f in factors if -(-width // f) == size_w), None)
            self.assertIsNotNone(factor, f"{path}: not a scale factor of {factors}")
            self.assertIn(match[5], ("", str(-(-height // factor))), path)
            shrinks.add(factor)
        self.assertIn(1, shrinks, tiles)

        left, top = centre_x - side // 2, centre_y - side // 2
        corner = self.evaluate(f"""(function () {{ var p = viewer.viewport
          .imageToViewerElementCoordinates(new OpenSeadragon.Point({left}, {top}));
          return [p.x, p.y]; }})()""")
        page = self.service_region(source[2], left, top, side, side)
        # The canvas may place the page a pixel off: the best of the nine neighbours counts.
        same, shown = min((mismatch(region, page), region) for region in (
            self.screenshot_region(round(corner[0]) + dx, round(corner[1]) + dy, side, side)
            for dx in (-1, 0, 1) for dy in (-1, 0, 1)))
        ink = sum(v < 128 for row in page for v in row) / side ** 2
        self.assertTrue(0.03 < ink < 0.97, f"the region shows no lines: {ink:.1%} ink")
        elsewhere = self.service_region(source[2], left + 57, top + 23, side, side)
        shifted = mismatch(shown, elsewhere)
        self.assertLess(same, 0.01, f"screenshot against its region: {same:.1%} differ")
        self.assertGreater(shifted, 3 * same + 0.02, f"a shifted region differs by {shifted:.1%}")

    def test_template_zoom_button_opens_the_page_through_the_lookup(self):
        self.browser.open(f"{self.url}{LIST_PAGE}10001")
        self.wait_for("!document.getElementById('zoom').hidden", "offering the zoom view")
        self.evaluate("(function () { var s = document.getElementById('pages');"
                      f" s.selectedIndex = {G4_PAGE}; s.dispatchEvent(new Event('change')); }})()")
        since = len(self.log.requests())
        self.evaluate("document.getElementById('zoom').click()")
        self.wait_for(ZOOM_VIEW_SHOWN, "opening the zoom view")
        self.assertTrue(self.evaluate("document.getElementById('picture').hidden"))
        self.assert_tiles_answered(since)
        # The browser escapes what the link leaves bare (a code's "<" or ">"): compared
        # decoded.
        lookups = [(urllib.parse.unquote(path), status)
                   for _, path, status in self.log.requests()[since:] if "/iiif/3/lookup?" in path]
        link = self.evaluate(f"URLArray[{G4_PAGE}]")
        lookup = target(link.replace("/getImage?", "/iiif/3/lookup?"))
        self.assertEqual(lookups, [(urllib.parse.unquote(lookup), 303)])
        self.browser.screenshot(os.path.join(ARTIFACTS, "zoom-template-10001-page2.png"))
        # Escape closes it, Z opens it again.
        self.browser.press("Escape", "Escape", 27)
        self.wait_for("document.getElementById('zoom-view').hidden && "
                      "!document.getElementById('picture').hidden", "closing the zoom view")
        self.evaluate("document.activeElement.blur()")
        self.browser.press("z", "KeyZ", 90)
        self.wait_for(ZOOM_VIEW_SHOWN, "opening the zoom view with Z")

    def open_list_page_on_443(self):
        """Opens 10001's list page on the listener seen as 443 with a fresh code and waits
        until its pictures have loaded: their links' codes made the grant."""
        code = urllib.parse.quote(security_code("10001"))
        self.browser.open(f"{self.url_443}{LIST_PAGE}10001&Security={code}")
        self.wait_for("!document.getElementById('zoom').hidden &&"
                      " Array.from(document.images).every(i => i.complete)", "loading the pictures")

    def make_links_stale(self):
        """Puts a code stamped two hours ago into every link of the list page."""
        expired = security_code("10001", datetime.datetime.now() - datetime.timedelta(hours=2))
        self.evaluate("URLArray.forEach(function (link, i) { URLArray[i] = link.replace("
                      f"/Security=[^&]*/, 'Security=' + encodeURIComponent({expired!r})); }})")
        return expired

    def open_zoom_view_of(self, index):
        """Goes to the page (unless shown) and clicks the zoom button."""
        self.evaluate("(function () { var s = document.getElementById('pages');"
                      f" if (s.selectedIndex !== {index}) {{ s.selectedIndex = {index};"
                      " s.dispatchEvent(new Event('change')); }"
                      " document.getElementById('zoom').click(); })()")

    def lookups(self, since):
        """The lookups since the log's line `since`: their queries decoded, and statuses."""
        return [(urllib.parse.unquote(path), status)
                for _, path, status in self.log.requests()[since:] if "/iiif/3/lookup?" in path]

    def test_with_a_grant_the_zoom_view_works_with_stale_codes(self):
        self.browser.call("Network.clearBrowserCookies")
        self.open_list_page_on_443()
        # The browser keeps a grant for each file the list shows (its pictures load side by
        # side, and none overwrites another's), for the converter's mount alone, out of
        # scripts' reach.
        cookies = self.browser.call("Storage.getCookies")["cookies"]
        files = self.evaluate("new Set(URLArray.map(function (link) {"
                              " return new URL(link, location.href).searchParams.get('filename');"
                              " })).size")
        self.assertEqual(len(cookies), files, cookies)
        self.assertEqual({(c["name"][:10], c["path"], c["secure"], c["httpOnly"], c["sameSite"])
                          for c in cookies},
                         {("lumogrant_", "/scripts/pixconv.exe", True, True, "Lax")})
        expired = self.make_links_stale()
        since = len(self.log.requests())
        self.open_zoom_view_of(G4_PAGE)
        self.wait_for(ZOOM_VIEW_SHOWN, "opening the zoom view")
        tiles = self.assert_tiles_answered(since)
        lookups = self.lookups(since)
        self.assertEqual([status for _, status in lookups], [303], lookups)
        self.assertIn(f"&Security={expired}", lookups[0][0])
        # The grant alone lets the tiles through.
        self.assertEqual([path for path, _ in tiles if identifier_code(path)], [])
        self.browser.screenshot(os.path.join(ARTIFACTS, "zoom-template-granted-stale-codes.png"))

    def test_without_a_grant_the_zoom_view_says_that_access_has_ended(self):
        self.browser.call("Network.clearBrowserCookies")
        self.open_list_page_on_443()
        self.browser.call("Network.clearBrowserCookies")
        self.make_links_stale()
        # Every message the page shows, and the page's fetches under way, are recorded;
        # the mark stays unless the page reloads.
        self.evaluate("""(function () {
          var text = document.getElementById('message-text'), fetchOf = window.fetch;
          window.messages = []; window.fetching = 0; window.sameDocument = true;
          new MutationObserver(function () { messages.push(text.textContent); })
            .observe(text, { childList: true, characterData: true, subtree: true });
          window.fetch = function () {
            fetching++;
            return fetchOf.apply(this, arguments).finally(function () { fetching--; });
          }; })()""")
        since = len(self.log.requests())
        self.open_zoom_view_of(0)
        self.wait_for(f"document.getElementById('message-text').textContent === {ACCESS_ENDED!r}"
                      " && !document.getElementById('message').hidden"
                      " && document.getElementById('zoom-view').hidden"
                      " && document.getElementById('picture').complete && fetching === 0",
                      "saying that access has ended")
        statuses = [status for _, status in self.lookups(since)]
        self.assertTrue(statuses and set(statuses) == {403}, statuses)
        self.assertEqual(self.evaluate(
            "[window.sameDocument, location.hash, document.getElementById('picture').hidden,"
            " document.getElementById('zoom').getAttribute('aria-pressed')]"),
            [True, "", True, "false"])
        self.assertEqual([path for _, path, _ in self.log.requests()[since:]
                          if "/ShowImage?" in path or "/getImage?" in path], [],
                         "the page was reloaded or asked for a refused picture")
        self.browser.screenshot(os.path.join(ARTIFACTS, "zoom-template-access-ended.png"))
        self.assertEqual(self.evaluate("messages[messages.length - 1]"), ACCESS_ENDED)

    def test_without_openseadragon_the_template_offers_no_zoom(self):
        self.browser.open(f"{self.plain.urls[0]}{LIST_PAGE}10001")
        self.wait_for("performance.getEntriesByType('resource').some(e =>"
                      " e.name.endsWith('/openseadragon/openseadragon.min.js'))",
                      "asking for OpenSeadragon")
        self.wait_for("document.getElementById('picture').complete", "showing the picture")
        self.evaluate("document.activeElement.blur()")
        self.browser.press("z", "KeyZ", 90)
        state = self.evaluate("[document.getElementById('zoom').hidden,"
                              " document.getElementById('zoom-view').hidden,"
                              " document.getElementById('picture').hidden]")
        self.assertEqual(state, [True, True, False])


if __name__ == "__main__":
    if not chromium_available() or not os.path.exists(os.path.join(OPENSEADRAGON,
                                                                    "openseadragon.min.js")):
        print("no chromium, or OpenSeadragon was not fetched: nothing to check")
        sys.exit(77)
    unittest.main(verbosity=2)
