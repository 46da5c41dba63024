"""Published IIIF viewers in headless Chromium: Mirador and TIFY (the npm packages the
build fetched, their built bundles served from a docroot of the test's own beside the
converter, so that all is same-origin) each open the manifest of the sample's multi-page
document 10001, go to its second canvas, every image request answers 200, and at a zoom of
1 the screenshot shows that page's own pixels as the image service gives them.

Over plain HTTP, and on a TLS listener that the converter sees as 443, where the manifest's
address carries a code that expires while the viewer shows the first canvas: neither
viewer knows the access services that info.json lists there, yet both go on to the second
canvas with every image request answered 200, and the manifest read again with the
expired code answers 200 with the cookie of the grant the code made, and 403 without.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_WEB_MODULES (the fetched
node_modules), LUMO_ARTIFACT_DIR (where screenshots are kept), and the variables that
tests/host/hostlib.py reads. Exits with 77 (skipped) when Chromium is not installed or the
build has no viewers (their fetch failed).
"""
import datetime
import os
import re
import shutil
import ssl
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from browser import Browser, chromium_available  # noqa: E402
from hostlib import HostTestCase, request, wait_until  # noqa: E402
from test_iiif_parsers import CONVERTER, SCRIPTS, target  # noqa: E402
from test_tls import make_certificate  # noqa: E402
from test_viewer_http import security_code  # noqa: E402
from test_zoom import (ARTIFACTS, AccessLog, InBrowser, mismatch,  # noqa: E402
                       screenshot_region, service_region)

MODULES = os.environ.get("LUMO_WEB_MODULES", "")
MIRADOR = os.path.join(MODULES, "mirador", "dist", "mirador.min.js")
TIFY = os.path.join(MODULES, "tify", "dist")
IMAGE_ID = "10001"
PAGE = 1  # the second canvas: a 1728 x 2200 CCITT G4 page of lines of text
CODE_LIFETIME = 900.288  # seconds a code is accepted after its time stamp
# On port 443 the manifest's code is this old when the viewer starts: it expires while
# the first canvas is shown.
CODE_AGE = datetime.timedelta(minutes=14, seconds=50)

# Both viewers draw with OpenSeadragon: on a canvas, without smoothing and without
# animations, so that a zoom of 1 shows the page's pixels one to one.
OSD_OPTIONS = ('{ drawer: "canvas", imageSmoothingEnabled: false, animationTime: 0,'
               ' blendTime: 0, immediateRender: true }')

# The manifest's path comes as ?manifest=; both viewers want it absolute.
MIRADOR_PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>mirador</title>
<style>html, body {{ margin: 0; height: 100%; }} #view {{ position: absolute; inset: 0; }}</style>
<script src="/mirador/mirador.min.js"></script></head>
<body><div id="view"></div><script>
var manifest = location.origin + new URLSearchParams(location.search).get("manifest");
var mirador = Mirador.viewer({{ id: "view",
  windows: [{{ id: "pages", manifestId: manifest, canvasIndex: 0 }}],
  window: {{ allowClose: false, allowMaximize: false, sideBarOpenByDefault: false }},
  workspaceControlPanel: {{ enabled: false }}, osdConfig: {OSD_OPTIONS} }});
function osd() {{
  var ref = Mirador.OSDReferences.get("pages");
  return ref && ref.current;
}}
function nextPage() {{ mirador.store.dispatch(Mirador.setNextCanvas("pages")); }}
function canvasShown() {{ return mirador.store.getState().windows.pages.canvasId; }}
function imagesShown() {{ return mirador.store.getState().windows.pages.visibleCanvases.length; }}
</script></body></html>
"""

TIFY_PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>tify</title>
<style>html, body {{ margin: 0; height: 100%; }} #view {{ position: absolute; inset: 0; }}</style>
<link rel="stylesheet" href="/tify/tify.css"></head>
<body><div id="view"></div><script type="module">
import Tify from "/tify/tify.js";
var manifest = location.origin + new URLSearchParams(location.search).get("manifest");
var tify = new Tify({{ container: "#view", manifestUrl: manifest, viewer: {OSD_OPTIONS} }});
tify.ready.then(function () {{ window.opened = true; }},
                function (e) {{ window.openFailed = String(e); }});
window.osd = function () {{ return window.opened ? tify.viewer : null; }};
window.nextPage = function () {{ tify.setPage(2); }};
window.canvasShown = function () {{ return tify.options.pages; }};
window.imagesShown = function () {{ return tify.options.pages.length; }};
</script></body></html>
"""

# The page's OpenSeadragon viewer, and its image of an image service. The manifest's
# "paged" lets a wide viewer show two facing pages side by side: the second canvas is shown
# with the third.
VIEWER = "osd()"
ITEMS = ("(function () { var w = osd() && osd().world; return w ? Array.from("
         "{ length: w.getItemCount() }, function (_, i) { return w.getItemAt(i); }) : []; })()")


def item(service):
    """The image of the image service, its identifier with a code or without (a manifest
    read with a code names its images with fresh codes)."""
    return (f"{ITEMS}.find(function (i) {{ var id = i.source.id || i.source['@id'];"
            f" return id === {service!r} || id.startsWith({service + '.'!r}); }})")


@unittest.skipUnless(chromium_available(), "chromium is not installed")
class ViewersOpenTheManifest(InBrowser, HostTestCase):
    @classmethod
    def set_up_class(cls, dir):
        os.makedirs(ARTIFACTS, exist_ok=True)
        dir.write("docroot/mirador.html", MIRADOR_PAGE.encode())
        dir.write("docroot/tify.html", TIFY_PAGE.encode())
        os.makedirs(dir.join("docroot", "mirador"))
        shutil.copy(MIRADOR, dir.join("docroot", "mirador"))
        shutil.copytree(TIFY, dir.join("docroot", "tify"))
        cls.log = AccessLog(dir.join("access.log"))
        # Plain HTTP, and HTTPS on a port the converter sees as 443: codes are checked there.
        cert, key = make_certificate(dir)
        host = cls.start_host("--tls-listen", "127.0.0.1:0@443", "--cert", cert, "--key", key,
                              "--docroot", dir.join("docroot"), "--access-log", cls.log.path,
                              "--mount", f"{CONVERTER}={SCRIPTS}/pixconv.so", mount=False)
        cls.url, cls.url_443 = host.urls[0], host.urls[1]
        cls.browser = Browser(arguments=["--ignore-certificate-errors"])
        cls.addClassCleanup(cls.browser.close)
        manifest = request(host.port(), "GET", f"{CONVERTER}/iiif/manifest/{IMAGE_ID}").json()
        cls.canvases = manifest["items"]
        cls.canvases_443 = cls.granted_manifest(host.port(1), ssl.create_default_context(
            cafile=cert))["items"]

    @staticmethod
    def granted_manifest(port, tls_context):
        """The manifest on the listener seen as 443, read with the grant that reading it
        with a code made: its addresses carry no code, the images' identifiers are those
        of plain HTTP."""
        address = f"{CONVERTER}/iiif/manifest/{IMAGE_ID}"
        code = urllib.parse.quote(security_code(IMAGE_ID))
        coded = request(port, "GET", f"{address}?Security={code}", tls_context=tls_context)
        assert coded.status == 200, coded.status
        cookie = coded.header("Set-Cookie").split(";", 1)[0]
        granted = request(port, "GET", address, headers={"Cookie": cookie}, tls_context=tls_context)
        assert granted.status == 200, granted.status
        return granted.json()

    def screenshot_region(self, x, y, width, height):
        return screenshot_region(self.browser, x, y, width, height)

    def service_region(self, service, x, y, width, height):
        return service_region(self.port, service, x, y, width, height)

    def check_viewer(self, name, names_canvas, on_443=False):
        """Opens the viewer's page, goes to the second canvas, zooms to 1 and compares.
        names_canvas(value, canvas): whether the viewer's canvasShown() names the canvas.
        on_443: on the listener seen as 443, with a manifest code that expires before the
        viewer goes to the second canvas."""
        canvases = self.canvases_443 if on_443 else self.canvases
        self.assertGreater(len(canvases), PAGE, "the document has one page only")
        canvas = canvases[PAGE]
        body = canvas["items"][0]["items"][0]["body"]
        service = body["service"][0]["id"]
        first = canvases[0]["items"][0]["items"][0]["body"]["service"][0]["id"]
        image = item(service)
        manifest = f"{CONVERTER}/iiif/manifest/{IMAGE_ID}"
        if on_443:
            stamp = (datetime.datetime.now() - CODE_AGE).replace(microsecond=0)
            manifest += f"?Security={urllib.parse.quote(security_code(IMAGE_ID, stamp))}"
        # Tiles are cacheable: the other viewer's must not stand in for this one's requests;
        # nor may another test's grant.
        self.browser.call("Network.clearBrowserCache")
        self.browser.call("Network.clearBrowserCookies")
        since = len(self.log.requests())
        self.browser.open(f"{self.url_443 if on_443 else self.url}/{name}.html?manifest="
                          + urllib.parse.quote(manifest, safe="/"))
        # The first canvas is shown, then the second.
        self.wait_for(f"window.openFailed || !!{item(first)}", "showing the first canvas", 60)
        self.assertIsNone(self.evaluate("window.openFailed || null"))
        if on_443:
            self.assertEqual([s for _, path, s in self.log.requests()[since:]
                              if path.startswith(f"{CONVERTER}/iiif/manifest/")], [200],
                             "the code expired before the viewer read the manifest")
            # The code's lifetime is waited out.
            time.sleep(max(0.0, stamp.timestamp() + CODE_LIFETIME + 1 - time.time()))
        self.evaluate(f"""(function () {{ window.failedTiles = []; window.loadedTiles = 0;
          {VIEWER}.addHandler("tile-load-failed", function (e) {{
            window.failedTiles.push(e.tile.getUrl()); }});
          {VIEWER}.addHandler("tile-loaded", function () {{ window.loadedTiles++; }});
          nextPage(); }})()""")
        # Settled: every image shown is in place and loaded (one viewer goes home once all
        # are there).
        self.wait_for(f"!!{image} && {VIEWER}.world.getItemCount() === imagesShown() &&"
                      f" {ITEMS}.every(function (i) {{ return i.getFullyLoaded(); }})",
                      "showing the second canvas")
        self.assertTrue(names_canvas(self.evaluate("canvasShown()"), canvas),
                        "the viewer shows another canvas")
        self.assertEqual(self.evaluate(f"[{image}.source.width, {image}.source.height]"),
                         [body["width"], body["height"]])
        # A zoom of 1 around a point of the page's lines of text.
        centre_x, centre_y, side = 430, 330, 160
        self.evaluate(f"""(function () {{ var v = {VIEWER}.viewport, item = {image};
          v.zoomTo(item.imageToViewportZoom(1), null, true);
          v.panTo(item.imageToViewportCoordinates({centre_x}, {centre_y}), true);
          window.zoomedAt = window.loadedTiles; }})()""")
        self.wait_for(f"Math.abs({image}.viewportToImageZoom({VIEWER}.viewport.getZoom(true)) - 1)"
                      f" < 1e-6 && window.loadedTiles > window.zoomedAt && {image}.getFullyLoaded()"
                      f" && !{VIEWER}.world.needsDraw()",
                      "loading the zoomed tiles")
        self.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
        self.browser.screenshot(os.path.join(
            ARTIFACTS, f"iiif-{name}-{IMAGE_ID}-page2{'-443' if on_443 else ''}.png"))

        self.assertEqual(self.evaluate("window.failedTiles"), [])
        # Tiles of the second page at full size (as wide as their region) were asked for;
        # the host logs a request once it has answered it.
        prefix = target(self.evaluate(f"{image}.source.id || {image}.source['@id']")) + "/"

        def full_size():
            return [path for path, _ in self.log.tiles(since) if path.startswith(prefix)
                    and (m := re.fullmatch(r"\d+,\d+,(\d+),\d+/(\d+),\d*/0/default\.jpg",
                                           path[len(prefix):])) and m[1] == m[2]]
        wait_until(full_size)
        tiles = self.log.tiles(since)
        self.assertTrue(full_size(), [path for path, _ in tiles])
        self.assertEqual([t for t in tiles if t[1] != 200], [], "image requests not answered 200")
        if on_443:
            statuses = self.evaluate(
                "Promise.all(['same-origin', 'omit'].map(function (credentials) {"
                f" return fetch({manifest!r}, {{ credentials: credentials, cache: 'no-store' }})"
                ".then(function (answer) { return answer.status; }); }))")
            self.assertEqual(statuses, [200, 403], "the manifest with its expired code,"
                             " with the cookie and without")

        left, top = centre_x - side // 2, centre_y - side // 2
        corner = self.evaluate(f"""(function () {{ var v = {VIEWER};
          var p = v.viewport.pixelFromPoint({image}.imageToViewportCoordinates({left}, {top},
                                                                              true), true);
          var box = v.container.getBoundingClientRect();
          return [box.left + p.x, box.top + p.y]; }})()""")
        page = self.service_region(service, left, top, side, side)
        # The canvas may place the page a pixel off: the best of the nine neighbours counts.
        same, shown = min((mismatch(region, page), region) for region in (
            self.screenshot_region(round(corner[0]) + dx, round(corner[1]) + dy, side, side)
            for dx in (-1, 0, 1) for dy in (-1, 0, 1)))
        ink = sum(v < 128 for row in page for v in row) / side ** 2
        self.assertTrue(0.03 < ink < 0.97, f"the region shows no lines: {ink:.1%} ink")
        elsewhere = self.service_region(service, left + 57, top + 23, side, side)
        shifted = mismatch(shown, elsewhere)
        self.assertLess(same, 0.01, f"screenshot against its region: {same:.1%} differ")
        self.assertGreater(shifted, 3 * same + 0.02, f"a shifted region differs by {shifted:.1%}")

    def test_mirador_shows_the_second_page(self):
        self.check_viewer("mirador", lambda shown, canvas: shown == canvas["id"])

    def test_tify_shows_the_second_page(self):
        self.check_viewer("tify", lambda shown, canvas: PAGE + 1 in shown)

    def test_mirador_on_443_goes_on_with_the_grant_once_the_code_has_expired(self):
        self.check_viewer("mirador", lambda shown, canvas: shown == canvas["id"], on_443=True)

    def test_tify_on_443_goes_on_with_the_grant_once_the_code_has_expired(self):
        self.check_viewer("tify", lambda shown, canvas: PAGE + 1 in shown, on_443=True)


if __name__ == "__main__":
    if not chromium_available() or not (os.path.exists(MIRADOR)
                                         and os.path.exists(os.path.join(TIFY, "tify.js"))):
        print("no chromium, or the viewers were not fetched: nothing to check")
        sys.exit(77)
    unittest.main(verbosity=2)
