"""The converter's access services in headless Chromium, as a client of the IIIF
Authorization Flow uses them: a small page of the test's own, served beside the converter
on a TLS listener that the converter sees as 443, reads an image's info.json, finds its
probe service and probes; when the probe says 401 it reads the access service (profile
"external": no window is opened), opens the token service in a hidden frame with a
messageId and its own origin, takes the message the frame posts and probes again with the
token. A browser without a grant is told why it gets no token, and the probe stays 401; a
browser that loaded a coded link first gets a token that the probe accepts in place of the
cookie, the cookie alone passes the probe, and the logout service ends it.

Environment (set by CMake): LUMO_SAMPLE_DIR (build/sample), LUMO_ARTIFACT_DIR, and the
variables that tests/host/hostlib.py reads. Exits with 77 (skipped) when Chromium is not
installed.
"""
import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from browser import Browser, chromium_available  # noqa: E402
from hostlib import HostTestCase, request  # noqa: E402
from test_iiif_parsers import CONVERTER, SCRIPTS, target  # noqa: E402
from test_tls import make_certificate  # noqa: E402
from test_viewer_http import security_code  # noqa: E402
from test_zoom import InBrowser  # noqa: E402

IMAGE_ID = "10001"

# The client. authFlow(info, credentials) gives what each step received; credentials is
# the fetch option of its reads: "omit" stands for a viewer of another origin, whose
# requests carry no cookie of the converter's.
CLIENT_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>access</title></head>
<body><script>
function service(services, type) {
  return (services || []).find(function (s) { return s.type === type; });
}

function probe(address, token, credentials) {
  var headers = token ? { Authorization: "Bearer " + token } : {};
  return fetch(address, { headers: headers, credentials: credentials, cache: "no-store" })
    .then(function (answer) { return answer.json(); });
}

// The token service in a hidden frame: the message it posts for this messageId.
function requestToken(tokenService) {
  var messageId = "m" + Math.random().toString(36).slice(2);
  return new Promise(function (resolve) {
    var frame = document.createElement("iframe");
    function received(event) {
      if (event.origin !== new URL(tokenService.id).origin || event.source !== frame.contentWindow
          || !event.data || event.data.messageId !== messageId) return;
      window.removeEventListener("message", received);
      frame.remove();
      resolve({ sent: messageId, message: event.data });
    }
    window.addEventListener("message", received);
    frame.hidden = true;
    frame.src = tokenService.id + "?messageId=" + encodeURIComponent(messageId) +
                "&origin=" + encodeURIComponent(location.origin);
    document.body.appendChild(frame);
  });
}

async function authFlow(info, credentials) {
  var steps = {};
  var image = await (await fetch(info, { credentials: credentials, cache: "no-store" })).json();
  var probeService = service(image.service, "AuthProbeService2");
  steps.probeService = probeService.id;
  steps.probe = await probe(probeService.id, null, credentials);
  if (steps.probe.status === 200) return steps;
  var access = service(probeService.service, "AuthAccessService2");
  steps.profile = access.profile;
  var token = await requestToken(service(access.service, "AuthAccessTokenService2"));
  steps.messageId = token.sent;
  steps.token = token.message;
  steps.probeAgain = await probe(probeService.id, token.message.accessToken, credentials);
  return steps;
}

// The logout service of the image: its answer's status.
async function logout(info) {
  var image = await (await fetch(info, { cache: "no-store" })).json();
  var access = service(service(image.service, "AuthProbeService2").service, "AuthAccessService2");
  var answer = await fetch(service(access.service, "AuthLogoutService2").id, { cache: "no-store" });
  return answer.status;
}
</script></body></html>
"""


@unittest.skipUnless(chromium_available(), "chromium is not installed")
class AuthFlowInBrowser(InBrowser, HostTestCase):
    @classmethod
    def set_up_class(cls, dir):
        dir.write("docroot/client.html", CLIENT_PAGE.encode())
        cert, key = make_certificate(dir)
        host = cls.start_host("--tls-listen", "127.0.0.1:0@443", "--cert", cert, "--key", key,
                              "--docroot", dir.join("docroot"),
                              "--mount", f"{CONVERTER}={SCRIPTS}/pixconv.so", mount=False)
        cls.url_443 = host.urls[1]
        cls.browser = Browser(arguments=["--ignore-certificate-errors"])
        cls.addClassCleanup(cls.browser.close)
        # The second page's image service, its identifier without a code (as the plain
        # listener names it), on the listener seen as 443.
        manifest = request(host.port(0), "GET", f"{CONVERTER}/iiif/manifest/{IMAGE_ID}").json()
        service = manifest["items"][1]["items"][0]["items"][0]["body"]["service"][0]["id"]
        cls.info = f"{cls.url_443}{target(service)}/info.json"

    def setUp(self):
        self.browser.call("Network.clearBrowserCookies")

    def open_client(self):
        self.browser.open(f"{self.url_443}/client.html")

    def auth_flow(self, credentials):
        return self.evaluate(f"authFlow({json.dumps(self.info)}, {json.dumps(credentials)})")

    def probe(self, address, credentials):
        return self.evaluate(f"probe({json.dumps(address)}, null, {json.dumps(credentials)})")

    def assert_refused(self, probe):
        self.assertEqual(probe["status"], 401, probe)
        self.assertEqual(probe["type"], "AuthProbeResult2")
        self.assertTrue(probe["heading"]["en"][0] and probe["note"]["en"][0], probe)

    def test_without_a_grant_the_token_service_tells_why_and_the_probe_stays_401(self):
        self.open_client()
        for credentials in ("same-origin", "omit"):
            with self.subTest(credentials=credentials):
                steps = self.auth_flow(credentials)
                self.assert_refused(steps["probe"])
                self.assertEqual(steps["profile"], "external")
                token = steps["token"]
                self.assertEqual((token["type"], token["profile"], token["messageId"]),
                                 ("AuthAccessTokenError2", "missingAspect", steps["messageId"]))
                self.assertTrue(token["heading"]["en"][0] and token["note"]["en"][0], token)
                self.assertNotIn("accessToken", token)
                self.assert_refused(steps["probeAgain"])

    def test_a_coded_link_gives_a_grant_that_passes_the_probe_by_token_and_by_cookie(self):
        code = urllib.parse.quote(security_code(IMAGE_ID))
        self.browser.open(f"{self.url_443}{CONVERTER}/iiif/manifest/{IMAGE_ID}?Security={code}")
        self.open_client()
        # Without the cookie the probe refuses; the token the frame brings passes.
        steps = self.auth_flow("omit")
        self.assert_refused(steps["probe"])
        token = steps["token"]
        self.assertEqual((token["type"], token["messageId"]), ("AuthAccessToken2",
                                                               steps["messageId"]))
        self.assertTrue(token["accessToken"], token)
        self.assertTrue(0 < token["expiresIn"] <= 8 * 3600, token)
        self.assertEqual(steps["probeAgain"]["status"], 200, steps["probeAgain"])
        # With the cookie the first probe passes.
        self.assertEqual(self.auth_flow("same-origin"), {
            "probeService": steps["probeService"],
            "probe": {"@context": "http://iiif.io/api/auth/2/context.json",
                      "type": "AuthProbeResult2", "status": 200}})
        # The logout service ends the cookie's grant.
        self.assertEqual(self.evaluate(f"logout({json.dumps(self.info)})"), 200)
        self.assert_refused(self.probe(steps["probeService"], "same-origin"))


if __name__ == "__main__":
    if not chromium_available():
        print("no chromium: nothing to check")
        sys.exit(77)
    unittest.main(verbosity=2)
