/*
 * Drives the viewer's administrative paths through the fixture's Call with fake requests.
 * /getImage redirects to the converter library, /info lists request variables as HTML, /logging
 * switches, clears and shows the log, and /showlogs returns the log as it is. Logging is shared
 * module state, so tests set or clear it before relying on it. Expected bodies are mostly compared
 * whole, which pins the order of items and the escaping of request values.
 */
#include <gtest/gtest.h>

#include "tests/viewer/viewer_fixture.h"
#include "util/text.h"
#include "viewer/module_state.h"

namespace lumo::viewer {
namespace {

using testing::FakeRequest;

class AdminActions : public testing::ViewerFixture {
 protected:
  // Returns only the redirect address of a /getImage call made with the given server port, Host
  // header and script URL.
  std::string Redirect(const std::string& port, const std::string& host, const std::string& url,
                       const std::string& query) {
    return Call({.path_info = "/getImage",
                 .query = query,
                 .variables = {{"SERVER_PORT", port}, {"HTTP_HOST", host}, {"URL", url}}})
        ->redirect_url;
  }
  // Forces the /logging path onto any request, keeping its method, query and body.
  std::string Logging(FakeRequest request) {
    request.path_info = "/logging";
    return Call(std::move(request))->body;
  }
};

TEST_F(AdminActions, GetImageRedirectsToTheConverterLibrary) {
  struct Case {
    const char* port;
    const char* host;
    const char* url;
    const char* target;
  } cases[] = {
      {"8080", "viewer", "/scripts/lumoweb.dll", "http://viewer:8080//scripts/pixconv.dll?q"},
      {"443", "viewer", "/scripts/lumoweb.dll", "https://viewer//scripts/pixconv.dll?q"},
      {"80", "viewer", "/scripts/lumoweb.dll", "http://viewer//scripts/pixconv.dll?q"},
      // A Host that carries its port does not get it twice.
      {"8080", "viewer:8080", "/scripts/lumoweb.dll", "http://viewer:8080//scripts/pixconv.dll?q"},
      {"8080", "[::1]:9000", "/s/lumoweb.dll", "http://[::1]:9000//s/pixconv.dll?q"},
      {"8080", "[::1]", "/s/lumoweb.dll", "http://[::1]:8080//s/pixconv.dll?q"},
      // Only the first occurrence is replaced, whatever its letter case.
      {"80", "v", "/LUMOWEB.DLL/lumoweb.dll", "http://v//pixconv.dll/lumoweb.dll?q"},
      {"80", "v", "/other.dll", "http://v//other.dll?q"},
  };
  // Port 443 chooses https and port 80 http, with no port shown. Another port is added unless the
  // Host already ends in one, also after an IPv6 bracket. The target is scheme, host, "/", the URL
  // with lumoweb.dll swapped for pixconv.dll, "?" and the query, hence the double slash.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " " + c.host + " " + c.url);
    EXPECT_EQ(Redirect(c.port, c.host, c.url, "q"), c.target);
  }
}

TEST_F(AdminActions, GetImageEscapesBackslashesSwitchesLoggingOnAndLogsTheAddress) {
  // Logging starts off so the test can see the redirect turn it on.
  SetLogging(false);
  ClearLog();
  std::string target = Redirect("8080", "viewer", "/scripts/lumoweb.dll", "filename=a\\b.tif&page=0");
  // The backslash in the query is sent as %5C, while the rest of the query is left as it was.
  EXPECT_EQ(target, "http://viewer:8080//scripts/pixconv.dll?filename=a%5Cb.tif&page=0");
  EXPECT_TRUE(LoggingEnabled());
  // The logged address is HTML-escaped, so its "&" appears as "&amp;".
  EXPECT_NE(LogText().find(" Sent Redirect " + HtmlEscape(target) + "</p>"), std::string::npos);
}

TEST_F(AdminActions, InfoPageListsTheVariablesInOrder) {
  auto server = Call({.method = "GET",
                      .path_info = "/info",
                      .query = "x=1",
                      .path_translated = "/srv/www/info",
                      .variables = {{"URL", "/scripts/lumoweb.dll"},
                                    {"HTTP_HOST", "viewer:8080"},
                                    {"HTTP_FROM", "me@example"},
                                    {"REMOTE_ADDR", "127.0.0.1"},
                                    {"REMOTE_HOST", "127.0.0.1"},
                                    {"SCRIPT_NAME", "/scripts/lumoweb.dll"},
                                    {"HTTP_CONNECTION", "keep-alive"},
                                    {"HTTP_USER_AGENT", "test"},
                                    {"HTTP_ACCEPT", "*/*"},
                                    {"SERVER_PORT", "8080"}}});
  // The script path line shows the fixture directory's lumoweb.so. Content and Content Encoding
  // are empty for a GET without a body, and the last Connection line carries the method.
  EXPECT_EQ(server->body,
            "<P><B><I><big>PIXCONV INFORMATION</big></I></b></p>"
            "<p><b>Windows Script Path</b> " + dir_.Path("lumoweb.so") + "</p>"
            "<p><b>Your URL</b> /scripts/lumoweb.dll</p>"
            "<p><b>Path Info</b> /info</p>"
            "<p><b>Translated Path</b> /srv/www/info</p>"
            "<p><b>From</b> me@example</p>"
            "<p><b>Host</b> viewer:8080</p>"
            "<p><b>Remote Address</b> 127.0.0.1</p>"
            "<p><b>Remote host</b> 127.0.0.1</p>"
            "<p><b>ScriptName</b> /scripts/lumoweb.dll</p>"
            "<p><b>Connection</b> keep-alive</p>"
            "<p><b>User Agent</b> test</p>"
            "<p><b>Accept</b> */*</p>"
            "<p><b>Query</b> x=1</p>"
            "<p><b>Content</b> </p>"
            "<p><b>Protocol</b> HTTP/1.1 keep-alive</p>"
            "<p><b>Content Encoding</b> </p>"
            "<p><b>Server Port</b> 8080</p>"
            "<p><b>Connection</b> keep-alive</p>"
            "<p><b>Connection</b> GET</p>");
  // rfind from position 0 can match only at the start, so the header must begin with this line.
  EXPECT_EQ(server->header_text.rfind("Content-Type: text/html\r\n", 0), 0u);
}

TEST_F(AdminActions, InfoPageEscapesRequestValues) {
  auto server = Call({.path_info = "/info", .query = "q=<script>alert(1)</script>"});
  // The raw tag must not survive anywhere in the body.
  EXPECT_EQ(server->body.find("<script>"), std::string::npos);
  EXPECT_NE(server->body.find("<p><b>Query</b> q=&lt;script&gt;alert(1)&lt;/script&gt;</p>"),
            std::string::npos);
}

TEST_F(AdminActions, LoggingCommandsFireIndependently) {
  const std::string heading = "<P><B><I><big>PIXCONV LOGGING</big></I></b></p>";
  // Each command word found in the query fires in turn, and its answer line follows the fixed
  // heading.
  EXPECT_EQ(Logging({.query = "off"}), heading + "<p>Logging is Off</p>");
  EXPECT_FALSE(LoggingEnabled());
  // "option" holds "on": the query turns logging off, then on.
  EXPECT_EQ(Logging({.query = "option=off"}), heading + "<p>Logging is Off</p><p>Logging is On</p>");
  EXPECT_TRUE(LoggingEnabled());
  // An unknown query is echoed, escaped, right after the heading without a paragraph.
  EXPECT_EQ(Logging({.query = "xyz"}), heading + "Unknown command \"xyz\"");
  EXPECT_EQ(Logging({.query = "<b>"}), heading + "Unknown command \"&lt;b&gt;\"");
  EXPECT_EQ(Logging({.query = "clear"}), heading + "<p>Log cleared</p>");
  EXPECT_EQ(Logging({.query = "show"}), heading + "<p><u>Log Entries</u></p>");
  AddLogLine("hello");
  // Upper-case "SHOW" still shows, and the added line now follows the entries heading.
  EXPECT_NE(Logging({.query = "SHOW"}).find("<p><u>Log Entries</u></p><p>"), std::string::npos);
}

TEST_F(AdminActions, LoggingTakesThePostedOptionWhenTheQueryIsEmpty) {
  // Logging starts on so that the posted "off" has a visible effect.
  SetLogging(true);
  EXPECT_EQ(Logging({.method = "POST", .body = "option=off&x=1"}),
            "<P><B><I><big>PIXCONV LOGGING</big></I></b></p><p>Logging is Off</p>");
  EXPECT_FALSE(LoggingEnabled());
}

TEST_F(AdminActions, ShowLogsReturnsTheLogExactly) {
  Logging({.query = "clear"});
  SetLogging(false);
  // After a clear, with logging off, the log stays empty.
  EXPECT_EQ(Call({.path_info = "/showlogs"})->body, "");
  SetLogging(true);
  AddLogLine("a<b");
  // The path matches in any letter case, and the body is the log text byte for byte, with the
  // logged line already escaped.
  EXPECT_EQ(Call({.path_info = "/SHOWLOGS"})->body, LogText());
  EXPECT_NE(LogText().find("a&lt;b</p>"), std::string::npos);
}

}  // namespace
}  // namespace lumo::viewer
