// The image list page's answers that need no image library: query checks, the secure
// port, redirects, templates, the URL stem and a TIFF listed when the library is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/web_request.h"
#include "platform/files.h"
#include "security/codes.h"
#include "tests/viewer/viewer_fixture.h"
#include "util/text.h"
#include "viewer/escape_url.h"
#include "viewer/module_state.h"
#include "viewer/page_template.h"
#include "viewer/url_stem.h"

namespace lumo::viewer {
namespace {

using testing::FakeServer;

// Adds two helpers to ViewerFixture. Listed writes a 40-byte file that is not a picture into the
// store's folder "12", and the pattern "**" makes ids starting "12" search that folder. Query
// builds a request naming the escaped store as the source, with that pattern.
class ListPageRequests : public testing::ViewerFixture {
 protected:
  void Listed(const std::string& relative) { dir_.Write("store/12/" + relative, "0123456789012345678901234567890123456789"); }
  std::string Query(const std::string& id) { return "id=" + id + "&src=" + EscapeUrlText(store_) + "&ptn=**"; }
};

// Beginning of the body sent for a refused code. Each test appends the HTML-escaped code the
// request carried, then "</p>".
constexpr char kSecurityError[] =
    "<p><B>SECURITY ERROR:<B> Your request was not processed due to any of the following:</p>"
    "<p> The query was not sent from within a logged on session. </p>"
    "<p> A valid session has timed out. </p>"
    "<p> You used a Secure (SSL) link instead of the intranet link.</p>"
    "<p><br> Securty code passed in was ";

// An id is checked before the security code, even on port 443. The log, cleared per case, ends
// after the stem line, so no later step runs.
TEST_F(ListPageRequests, MissingOrUnsafeIdGetsTheQueryErrorAndOnlyTheStemLine) {
  // Percent escapes are decoded before the check: %5C gives a backslash, %0A a line feed and %7F
  // the delete control character.
  const std::pair<const char*, const char*> cases[] = {
      {"", "<p><B>QUERY ERROR:<B> No Image Id Specified</p>"},
      {"id=", "<p><B>QUERY ERROR:<B> No Image Id Specified</p>"},
      {"id=1/2", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
      {"id=1%5C2", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
      {"id=c:x", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
      {"id=a..b", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
      {"id=a%0Ab", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
      {"id=a%7F", "<p><B>QUERY ERROR:<B> Invalid Image Id</p>"},
  };
  for (const auto& [query, page] : cases) {
    SCOPED_TRACE(query);
    SetLogging(true);
    ClearLog();
    EXPECT_EQ(ShowImage(query, "443")->body, page);
    // Port 443 gives an https stem with no port, as the UrlStem cases below show.
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"URLStem was https://viewer/scripts/pixconv.exe/"});
  }
}

TEST_F(ListPageRequests, UnsafeSourceOrStoragePathIsRefusedBeforeEnumerating) {
  SetLogging(true);
  ClearLog();
  // The ".." inside the source is refused and the refused source is echoed in the last log line.
  EXPECT_EQ(ShowImage("id=1&src=/srv/../etc/")->body, "<p><B>QUERY ERROR:<B> Invalid Image Source</p>");
  EXPECT_EQ(LogMessages().back(), "Image Source was /srv/../etc/");
  ClearLog();
  // The pattern picks ".." out of the id's single dots.
  EXPECT_EQ(ShowImage("id=1.2.3&src=/srv/&ptn=-*-*")->body, "<p><B>QUERY ERROR:<B> Invalid Image Id</p>");
  // The refusal follows the template line, so this id check runs after the pattern has cut the
  // folder name out of the id.
  EXPECT_TRUE(LogMessages().back().starts_with("Template was "));
  // Wildcards would match other ids' files.
  for (const char* query : {"id=1*&src=/nowhere/", "id=*", "id=1234?"}) {
    // Each of these carries a "*" or "?", so each is refused even where the source does not exist.
    EXPECT_EQ(ShowImage(query)->body, "<p><B>QUERY ERROR:<B> Invalid Image Id</p>") << query;
  }
}

// A folder found in another letter case than the id's is taken, for a source the request
// names itself, only when it lies inside "sourceroots".
TEST_F(ListPageRequests, FolderFoundInAnotherLetterCaseMustLieInsideTheSourceRoots) {
  // "IN" holds a file whose id is in lower case. "ES", made next, is a link from the store to a
  // folder outside it.
  dir_.Write("store/IN/in001.jpg", "x");
  dir_.Write("outside/es001.jpg", "x");
  std::filesystem::create_symlink(dir_.Path("outside"), store_ + "ES");
  StartWithSettings("sourceroots=" + store_ + "\n");
  // With sourceroots set to the store, "IN" is inside and its file is linked with a backslash
  // joining folder and name.
  EXPECT_NE(ShowImage(Query("in001"))->body.find(EscapeUrlText(store_ + "IN\\in001.jpg")), std::string::npos);
  // The "ES" link resolves outside the roots, so nothing is listed and the no-image picture is
  // sent.
  EXPECT_EQ(ShowImage(Query("es001"))->redirect_url, "/images/nopic.png");
  // Without sourceroots the same outside folder is listed.
  StartWithSettings("");
  EXPECT_NE(ShowImage(Query("es001"))->body.find(EscapeUrlText(store_ + "ES\\es001.jpg")), std::string::npos);
}

TEST_F(ListPageRequests, SecurePortAsksForAFreshCodeForTheId) {
  // Ports other than 443 skip the code check and go straight to the search, which finds nothing
  // here.
  EXPECT_EQ(ShowImage("id=12345", "8080")->redirect_url, "/images/nopic.png");
  EXPECT_EQ(ShowImage("id=12345", "80")->redirect_url, "/images/nopic.png");
  auto refused = ShowImage("id=12345", "443");
  EXPECT_EQ(refused->body, std::string(kSecurityError) + "</p>");
  EXPECT_EQ(refused->redirect_url, "");
  // The echoed code is HTML-escaped, so the markup cannot run in the page.
  EXPECT_EQ(ShowImage("id=12345&Security=%3Cscript%3E", "443")->body,
            std::string(kSecurityError) + "&lt;script&gt;</p>");
  const std::string code = EscapeUrlText(MakeSecurityCode("ABC12"));
  // A code made for "ABC12" passes for id "abc12": the request gets past the check to the no-image
  // redirect.
  EXPECT_EQ(ShowImage("id=abc12&Security=" + code, "443")->redirect_url, "/images/nopic.png");
}

TEST_F(ListPageRequests, SearchMaskJoinsSourceStoragePathAndWildcard) {
  SetLogging(true);
  ClearLog();
  // "D:%5Cimg%5C" decodes to D:\img\. With "**" the first two id characters, "12", become the
  // folder.
  EXPECT_EQ(ShowImage("id=12345&src=D:%5Cimg%5C&ptn=**")->redirect_url, "/images/nopic.png");
  std::vector<std::string> lines = LogMessages();
  // The mask is source, folder, backslash, id, then "*.*", logged just before the redirect.
  EXPECT_EQ(lines[lines.size() - 2], "Searching for D:\\img\\12\\12345*.*");
  EXPECT_EQ(lines.back(), "Sent Redirect to NoImage");
}

TEST_F(ListPageRequests, NothingFoundRedirectsToTheFirstAlternateOrTheNoImagePicture) {
  // Only another id's file is present, so 12345 finds nothing.
  Listed("99999.jpg");
  EXPECT_EQ(ShowImage(Query("12345"))->redirect_url, "/images/nopic.png");
  // alt1 is used up. The rest of the query (src, ptn, id, an empty Security, alt2) is escaped as
  // one text after "lumoweb.dll/ShowImage?", so "**" becomes %2A%2A and each "&" becomes %26.
  EXPECT_EQ(ShowImage("alt1=/second/&id=12345&src=D:%5Cimg%5C&ptn=**&alt2=/third/")->redirect_url,
            "/second/lumoweb.dll/ShowImage?src=D:%5Cimg%5C%26ptn=%2A%2A%26id=12345%26Security=%26alt2="
            "%2Fthird%2F%26");
  // An empty alt1 ends the chain: alt2 is not tried.
  EXPECT_EQ(ShowImage("alt1=&alt2=/third/&id=12345&src=D:%5Cimg%5C")->redirect_url, "/images/nopic.png");
  // The noimagepath setting replaces the default picture.
  StartWithSettings("noimagepath=/pics/none.gif\n");
  EXPECT_EQ(ShowImage("id=12345&src=/nowhere/")->redirect_url, "/pics/none.gif");
  // Without "alternates" any host is followed.
  EXPECT_EQ(ShowImage("alt1=//evil.example/&id=12345&src=/nowhere/")->redirect_url,
            "//evil.example/lumoweb.dll/ShowImage?src=%2Fnowhere%2F%26ptn=%26id=12345%26Security=%26");
}

TEST_F(ListPageRequests, WithAlternatesSetAnAltNamingAnotherHostCountsAsAbsent) {
  // The allowed hosts are matched ignoring letter case, as the "third.example" case shows.
  StartWithSettings("alternates=second.example, Third.Example\n");
  const struct {
    const char* alternates;
    const char* redirect;
  } cases[] = {
      {"alt1=//evil.example/", "/images/nopic.png"},
      {"alt1=http://evil.example/scripts/", "/images/nopic.png"},
      {"alt1=%2F%2Fevil.example%2F", "/images/nopic.png"},
      {"alt1=/%5Cevil.example/", "/images/nopic.png"},
      {"alt1=https://second.example.evil.example/", "/images/nopic.png"},
      {"alt1=http://second.example:8080/scripts/", "http://second.example:8080/scripts/lumoweb.dll"},
      {"alt1=/second/", "/second/lumoweb.dll"},
      {"alt1=//evil.example/&alt2=http://third.example/", "http://third.example/lumoweb.dll"},
  };
  for (const auto& c : cases) {
    const std::string redirect =
        ShowImage(std::string(c.alternates) + "&id=12345&src=/nowhere/")->redirect_url;
    // Only the start is compared, since the escaped query follows.
    EXPECT_TRUE(redirect.starts_with(c.redirect)) << c.alternates << " -> " << redirect;
  }
}

TEST_F(ListPageRequests, TemplateMarkersAreReplacedInAnyCaseAndLinesEndInCrLf) {
  Listed("12345.jpg");
  // The template mixes "\n", "\r" and "\r\n" line ends and writes the count marker in three letter
  // cases.
  dir_.Write("_templates/t.htm", "a\n<#URLCount>-<#UrlCount>-<#urlcount>\rb\r\n<#DROPDOWN>");
  std::string page = ShowImage(Query("12345") + "&tmpl=t.htm")->body;
  // Each count marker becomes 1 for the single entry, and each line now ends in CRLF.
  EXPECT_TRUE(page.starts_with("a\r\n1-1-1\r\nb\r\n<option>12345.jpg (")) << page;
  // The dropdown ends in its own CRLF, followed by the CRLF given to the template's last line.
  EXPECT_TRUE(page.ends_with(")</option>\r\n\r\n")) << page;
  dir_.Write("_templates/plain.htm", "no markers\nat all");
  EXPECT_EQ(ShowImage(Query("12345") + "&tmpl=plain.htm")->body, "no markers\r\nat all\r\n");
  dir_.Write("_templates/empty.htm", "");
  // An empty template has no lines, so no CRLF is added.
  EXPECT_EQ(ShowImage(Query("12345") + "&tmpl=empty.htm")->body, "");
}

TEST_F(ListPageRequests, TemplateOutsideItsFolderIsNeverOpened) {
  Listed("12345.jpg");
  // The secret lies beside "_templates", not in it.
  const std::string secret = dir_.Write("secret.txt", "TOP SECRET");
  // These links point out by absolute path, out by "..", and at the folder itself.
  std::filesystem::create_symlink(secret, dir_.Path("_templates/link.htm"));
  std::filesystem::create_symlink("../secret.txt", dir_.Path("_templates/up.htm"));
  std::filesystem::create_symlink(".", dir_.Path("_templates/self.htm"));
  // Absolute paths, ".." (plain or as an escaped backslash) and links that resolve outside all get
  // the same error, and the secret's text never appears.
  for (const std::string& tmpl : {secret, std::string("../secret.txt"), std::string("..%5Csecret.txt"),
                                  std::string("link.htm"), std::string("up.htm"), std::string("self.htm"),
                                  std::string("/etc/passwd")}) {
    SCOPED_TRACE(tmpl);
    std::string page = ShowImage(Query("12345") + "&tmpl=" + tmpl)->body;
    EXPECT_EQ(page.find("SECRET"), std::string::npos);
    EXPECT_NE(page.find("<b>Template Error:</b> Loading <i>"), std::string::npos);
    EXPECT_NE(page.find("</i> produced <br><i><b>Template is outside the template folder</b></i></p>"),
              std::string::npos);
  }
  // An absolute path into the folder is fine, and so are links and ".." that stay inside.
  std::filesystem::create_directory(dir_.Path("_templates/sub"));
  // This link and the ".." forms below resolve back inside the folder, so they load without error.
  std::filesystem::create_symlink("../lumopage.htm", dir_.Path("_templates/sub/page.htm"));
  for (const std::string& tmpl : {EscapeUrlText(dir_.Path("_templates/lumopage.htm")),
                                  std::string("sub/page.htm"), std::string("sub/../lumopage.htm"),
                                  EscapeUrlText(dir_.Path("_templates/../_templates/lumopage.htm"))}) {
    EXPECT_EQ(ShowImage(Query("12345") + "&tmpl=" + tmpl)->body.find("Template Error"), std::string::npos)
        << tmpl;
  }
}

TEST_F(ListPageRequests, MissingTemplateNamesItsPath) {
  Listed("12345.jpg");
  // "%3C" decodes to "<". The missing name is shown HTML-escaped, both after "Loading" and inside
  // the open error.
  EXPECT_EQ(ShowImage(Query("12345") + "&tmpl=gone%3C.htm")->body,
            "<b>Template Error:</b> Loading <i>gone&lt;.htm</i> produced <br><i><b>Cannot open file "
            "&quot;gone&lt;.htm&quot;. No such file or directory</b></i></p>");
}

TEST_F(ListPageRequests, TiffIsListedOnceWithoutPagesWhenTheImageLibraryIsMissing) {
  Listed("12345.tif");
  std::string page = ShowImage(Query("12345"))->body;
  // Without the library the TIFF gets one entry with empty size data, no page parameter, and a
  // count of 1.
  EXPECT_NE(page.find("ImageDataArray[0] = \"\";"), std::string::npos);
  EXPECT_EQ(page.find("URLArray[1]"), std::string::npos);
  EXPECT_EQ(page.find("&page="), std::string::npos);
  EXPECT_TRUE(page.ends_with("|1\r\n"));
}

// Port 443 drops to https with no port and port 80 to http with no port. Other ports are appended
// unless the host already carries one, which then wins: "h:9090" keeps 9090. A host ending in ":"
// still gets ":8080", giving "h::8080". "lumoweb.dll" in any case becomes "pixconv.exe"; another
// file name stays.
TEST(UrlStem, PortRules) {
  struct Case {
    const char* port;
    const char* host;
    const char* url;
    const char* stem;
  } cases[] = {
      {"8080", "h", "/scripts/LumoWeb.dll", "http://h:8080/scripts/pixconv.exe/"},
      {"443", "h", "/scripts/LumoWeb.dll", "https://h/scripts/pixconv.exe/"},
      {"80", "h", "/scripts/LumoWeb.dll", "http://h/scripts/pixconv.exe/"},
      {"8080", "h:8080", "/scripts/lumoweb.dll", "http://h:8080/scripts/pixconv.exe/"},
      {"8080", "h:9090", "/s/lumoweb.dll", "http://h:9090/s/pixconv.exe/"},
      {"8080", "[::1]:8080", "/s/lumoweb.dll", "http://[::1]:8080/s/pixconv.exe/"},
      {"8080", "h:", "/s/lumoweb.dll", "http://h::8080/s/pixconv.exe/"},
      {"80", "h", "/scripts/other.dll", "http://h/scripts/other.dll/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.host + " " + c.url);
    FakeServer server({.variables = {{"SERVER_PORT", c.port}, {"HTTP_HOST", c.host}, {"URL", c.url}}});
    TISAPIRequest request(server.ecb());
    EXPECT_EQ(BuildUrlStem(request), c.stem);
  }
}

// A TLS listener on another port must get https links, with its port.
TEST(UrlStem, RequestsOverTlsGetHttpsLinks) {
  // With HTTPS "on" the scheme is https and only 443 is left out, so even 80 is written.
  const std::pair<const char*, const char*> cases[] = {
      {"18443", "https://h:18443/scripts/pixconv.exe/"},
      {"443", "https://h/scripts/pixconv.exe/"},
      {"80", "https://h:80/scripts/pixconv.exe/"},
  };
  for (const auto& [port, stem] : cases) {
    SCOPED_TRACE(port);
    FakeServer server({.variables = {{"SERVER_PORT", port}, {"HTTP_HOST", "h"},
                                     {"URL", "/scripts/lumoweb.dll"}, {"HTTPS", "on"}}});
    TISAPIRequest request(server.ecb());
    EXPECT_EQ(BuildUrlStem(request), stem);
  }
}

TEST(EscapeUrlText, EscapesEveryByteOutsideTheSafeRanges) {
  // The backslash, "_" and "." are escaped. Letters, digits and ":" are kept.
  EXPECT_EQ(EscapeUrlText("D:\\img\\12\\12345_a.tif"), "D:%5Cimg%5C12%5C12345%5Fa%2Etif");
  // The length 12 keeps the byte 0xE9, which becomes %E9. "=", "?" and "@" pass unescaped.
  EXPECT_EQ(EscapeUrlText(std::string("a b&/\t\xe9=?@Zz", 12)), "a%20b%26%2F%09%E9=?@Zz");
  EXPECT_EQ(EscapeUrlText(""), "");
}

TEST(JoinLinesWithCrLf, GivesEachLineOfSplitLinesFollowedByCrLf) {
  const std::string_view cases[] = {
      "", "a", "a\r\n", "a\r", "a\n", "a\r\r\n", "\n\r", "\r\n\r\n", "x\r\ny", "x\n\ny\r\n",
      std::string_view("a\r\n\0b\r\n", 7), std::string_view("\0", 1), "<p>\r\n<#urlarray>\r\n"};
  for (std::string_view text : cases) {
    std::string expected;
    // The expected text is built from SplitLines, so both must agree on every mix of "\r", "\n",
    // "\r\n" and NUL bytes.
    for (const std::string& line : SplitLines(text)) expected += line + "\r\n";
    // The text is shown escaped so its control bytes stay readable in a failure.
    EXPECT_EQ(JoinLinesWithCrLf(text), expected) << "text \"" << EscapeUrlText(std::string(text)) << "\"";
  }
}

}  // namespace
}  // namespace lumo::viewer
