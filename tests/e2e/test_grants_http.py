"""Grants and the IIIF access services over real HTTP: lumohost with pixconv.so on a
listener it reports as port 443, where codes apply. A valid code makes a grant cookie that
stands in for codes until it expires; cookies are checked with the secret of the test's own
grantsecretfile, so that forged, expired and other ids' grants can be made here.

Environment (set by CMake): LUMO_PIXCONV (the built pixconv.so) and the variables that
tests/host/hostlib.py reads.
"""
import base64
import datetime
import hashlib
import hmac
import json
import os
import re
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "host"))
from hostlib import HostTestCase, main, request  # noqa: E402
from pictures import gradient, tiff_file  # noqa: E402
from test_iiif_http import escape, identifier  # noqa: E402
from test_viewer_http import security_code  # noqa: E402

PIXCONV = os.environ["LUMO_PIXCONV"]
DLL = "/scripts/pixconv.dll"
SECRET = bytes(range(40))
LIFETIME = 3  # seconds: the expiry is waited out once
VIEWER_ORIGIN = "https://viewer.example"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def grant_cookie(grants, key=SECRET, use="grant"):
    """The cookie's value for (name, expiry) pairs, signed as the converter signs them."""
    entries = []
    for name, expires in grants:
        mac = hmac.new(key, f"{use}\n{name}\n{expires}".encode(), hashlib.sha256).digest()
        entries.append(f"{b64url(name.encode())}.{expires}.{b64url(mac)}")
    return "~".join(entries)


class GrantsOverHttp(HostTestCase):
    mount_test_extension = False

    @classmethod
    def host_arguments(cls, dir):
        cls.store = dir.join("store")
        os.makedirs(dir.join("scripts"))
        os.symlink(PIXCONV, dir.join("scripts", "pixconv.so"))
        dir.write("secret", SECRET)
        os.chmod(dir.join("secret"), 0o600)
        dir.write("scripts/pixconv.inf",
                  f"getsource={cls.store}/\r\ngrantsecretfile={dir.join('secret')}\r\n"
                  f"grantlifetime={LIFETIME}\r\ncorsorigins={VIEWER_ORIGIN}\r\n".encode())
        page = tiff_file([(gradient(40, 30), 8, None)])
        for name in ("12345.tif", "12345_b.tif", "99999.tif"):
            dir.write(f"store/{name}", page)
        return ["--listen", "127.0.0.1:0@443",
                "--mount", f"{DLL}={dir.join('scripts')}/pixconv.so"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port_443 = cls.host.port(1)

    def get(self, target, cookie=None, headers=None, port=None):
        headers = dict(headers or {})
        if cookie:
            headers["Cookie"] = f"theme=dark; {cookie}"
        return request(port or self.port_443, "GET", target, headers=headers)

    def picture(self, name, code=None):
        query = f"filename={escape(os.path.join(self.store, name))}&page=0"
        return f"{DLL}/getImage?{query}" + (f"&Security={escape(code)}" if code else "")

    def tile(self, name):
        return f"{DLL}/iiif/3/{identifier(name, 0)}/full/max/0/default.png"

    def probe(self, name, **kwargs):
        reply = self.get(f"{DLL}/iiif/auth/probe/{identifier(name, 0)}", **kwargs)
        self.assertEqual((reply.status, reply.header("Content-Type")), (200, "application/json"))
        return reply.json()

    def granted(self, reply):
        """The grant cookie the answer sets ("name=value"), after checking its attributes."""
        header = reply.header("Set-Cookie")
        self.assertIsNotNone(header, reply.headers)
        cookie, attributes = header.split(";", 1)
        self.assertEqual(attributes, f" Path={DLL}; HttpOnly; Secure; SameSite=Lax;"
                                     f" Max-Age={LIFETIME}")
        self.assertRegex(cookie, r"^lumogrant_[0-9a-f]{16}=")
        return cookie

    def test_a_fresh_code_makes_a_grant_that_stands_in_for_codes(self):
        self.assertEqual(self.get(self.picture("12345_b.tif")).status, 403)
        cookie = self.granted(self.get(self.picture("12345_b.tif", security_code("12345_b.tif"))))
        manifest = self.get(f"{DLL}/iiif/manifest/12345?Security={escape(security_code('12345'))}",
                            cookie=cookie)
        self.assertEqual(manifest.status, 200)
        # The id's grant is a cookie of its own beside the file's.
        id_cookie = self.granted(manifest)
        self.assertNotEqual(id_cookie.split("=")[0], cookie.split("=")[0])
        both = f"{cookie}; {id_cookie}"
        lookup = f"{DLL}/iiif/3/lookup?filename={escape(os.path.join(self.store, '12345.tif'))}&page=0"
        for target in (self.picture("12345.tif"), self.tile("12345.tif"), lookup,
                       f"{DLL}/iiif/manifest/12345", f"{DLL}/iiif/manifest/12345/canvas/"
                       + identifier("12345_b.tif", 0)):
            with self.subTest(target=target):
                reply = self.get(target, cookie=both)
                self.assertIn(reply.status, (200, 303), reply.body[:200])
                self.assertIsNone(reply.header("Set-Cookie"))
        # Read with the grant, the manifest's addresses carry no code: it stays the same.
        again = self.get(f"{DLL}/iiif/manifest/12345", cookie=both)
        self.assertNotIn(b"Security", again.body)
        self.assertEqual(again.header("Cache-Control"), "private, no-cache")
        self.assertEqual(again.body, self.get(f"{DLL}/iiif/manifest/12345?Security=old",
                                              cookie=both).body)
        self.assertTrue(all(not re.search(r"/iiif/3/[0-9a-f]+\.\d+\.", service)
                            for service in re.findall(r'"id":"([^"]*)"', again.body.decode())))

    def test_forged_expired_and_other_ids_grants_are_refused(self):
        later = int(time.time()) + 3600
        cases = {
            "valid": (grant_cookie([("12345", later)]), 200),
            "another id's": (grant_cookie([("99999", later)]), 403),
            "a longer name's": (grant_cookie([("12345.tif.old", later)]), 403),
            "signed with another key": (grant_cookie([("12345", later)], key=b"x" * 40), 403),
            "a token's": (grant_cookie([("12345", later)], use="token"), 403),
            "expired": (grant_cookie([("12345", int(time.time()) - 1)]), 403),
            "garbage": ("garbage", 403),
        }
        for case, (value, status) in cases.items():
            with self.subTest(case):
                self.assertEqual(self.get(self.tile("12345.tif"), cookie=f"lumogrant_t={value}").status,
                                 status)
        # One the converter made, once its lifetime has passed.
        cookie = self.granted(self.get(self.picture("12345.tif", security_code("12345.tif"))))
        self.assertEqual(self.get(self.tile("12345.tif"), cookie=cookie).status, 200)
        time.sleep(LIFETIME + 1)
        self.assertEqual(self.get(self.tile("12345.tif"), cookie=cookie).status, 403)
        self.assertEqual(self.probe("12345.tif", cookie=cookie)["status"], 401)
        # Elsewhere than on port 443 no grant is made.
        self.assertIsNone(self.get(self.picture("12345.tif", security_code("12345.tif")),
                                   port=self.port).header("Set-Cookie"))

    def test_the_probe_and_the_token_tell_a_viewer_where_it_stands(self):
        info = self.get(f"{DLL}/iiif/3/{identifier('12345.tif', 0)}/info.json").json()
        self.assertEqual(info["@context"][0], "http://iiif.io/api/auth/2/context.json")
        probe = info["service"][0]
        access = probe["service"][0]
        self.assertEqual((probe["type"], access["type"], access["profile"]),
                         ("AuthProbeService2", "AuthAccessService2", "external"))
        token_service, logout = access["service"]
        self.assertEqual((token_service["type"], logout["type"]),
                         ("AuthAccessTokenService2", "AuthLogoutService2"))
        probe_path = urllib.parse.urlsplit(probe["id"]).path
        token_path = urllib.parse.urlsplit(token_service["id"]).path

        before = self.get(probe_path).json()
        self.assertEqual((before["type"], before["status"]), ("AuthProbeResult2", 401))
        self.assertIn("document portal", before["note"]["en"][0])
        origin = f"https://127.0.0.1:{self.port_443}"

        def token(cookie=None, origin=origin):
            page = self.get(f"{token_path}?messageId=m%3C1&origin={urllib.parse.quote(origin)}",
                            cookie=cookie)
            self.assertEqual((page.status, page.header("Cache-Control")), (200, "no-store"))
            posted = re.search(r"window\.parent\.postMessage\((.*), (\"[^\"]*\")\);</script>",
                               page.body.decode())
            self.assertEqual(json.loads(posted[2]), origin)
            self.assertNotIn("<", posted[1])
            return json.loads(posted[1])

        refused = token()
        self.assertEqual((refused["type"], refused["profile"], refused["messageId"]),
                         ("AuthAccessTokenError2", "missingAspect", "m<1"))
        cookie = self.granted(self.get(self.picture("12345.tif", security_code("12345.tif"))))
        self.assertEqual(self.get(probe_path, cookie=cookie).json()["status"], 200)
        given = token(cookie)
        self.assertEqual((given["type"], given["messageId"]), ("AuthAccessToken2", "m<1"))
        self.assertTrue(0 < given["expiresIn"] <= LIFETIME)
        self.assertNotEqual(given["accessToken"], cookie.split("=", 1)[1])
        bearer = {"Authorization": f"Bearer {given['accessToken']}"}
        self.assertEqual(self.get(probe_path, headers=bearer).json()["status"], 200)
        # The token is no cookie, and it grants only what the cookie did.
        self.assertEqual(self.get(self.tile("12345.tif"),
                                  cookie=f"lumogrant_t={given['accessToken']}").status, 403)
        self.assertEqual(self.probe("99999.tif", headers=bearer)["status"], 401)
        # Posted only to the converter's own origin and those corsorigins allows.
        self.assertEqual(token(cookie, VIEWER_ORIGIN)["type"], "AuthAccessToken2")
        self.assertEqual(token(cookie, "https://elsewhere.example")["profile"], "invalidOrigin")
        # A viewer of another origin probes with its token after a preflight.
        preflight = request(self.port_443, "OPTIONS", probe_path,
                            headers={"Origin": VIEWER_ORIGIN,
                                     "Access-Control-Request-Method": "GET",
                                     "Access-Control-Request-Headers": "authorization"})
        self.assertEqual((preflight.status, preflight.header("Access-Control-Allow-Origin"),
                          preflight.header("Access-Control-Allow-Headers")),
                         (204, VIEWER_ORIGIN, "authorization"))
        # Logging out removes the cookie.
        out = self.get(urllib.parse.urlsplit(logout["id"]).path, cookie=cookie)
        self.assertEqual(out.status, 200)
        self.assertEqual(out.header("Set-Cookie"), f"{cookie.split('=')[0]}=; Path={DLL}; HttpOnly;"
                                                   " Secure; SameSite=Lax; Max-Age=0")


if __name__ == "__main__":
    main()
