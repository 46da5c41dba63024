/*
 * Tests TISAPIRequest and TISAPIResponse against a FakeServer. The request reads method, path,
 * query, body and server variables from the control block and converts them to method types,
 * integers and field lists. The response collects a status, custom headers and content (a string
 * or a file), then sends them through the server's callbacks. FakeServer records what arrives
 * (status_text, header_text, body, redirect_url) and how many header and read calls were made,
 * which the tests compare.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frame/web_request.h"
#include "frame/web_response.h"
#include "tests/support/fake_server.h"

namespace lumo {
namespace {

using testing::FakeRequest;
using testing::FakeServer;

// The lowercase "post" still gives mtPost. Connection is found only under its HTTP_ name. Index 29
// names no variable and reads empty. The content length is 11, the size of "option=show".
TEST(Request, ReadsVariablesFromTheBlockAndTheServer) {
  FakeServer server({.method = "post",
                     .path_info = "/info",
                     .query = "a=1",
                     .body = "option=show",
                     .path_translated = "/srv/info",
                     .variables = {{"URL", "/scripts/lumoweb.dll"},
                                   {"HTTP_HOST", "example"},
                                   // Only the HTTP_ form exists: the second ask finds it.
                                   {"HTTP_CONNECTION", "keep-alive"},
                                   {"SERVER_PORT", "8080"}}});
  TISAPIRequest request(server.ecb());
  EXPECT_EQ(request.MethodType(), TMethodType::mtPost);
  EXPECT_EQ(request.GetStringVariable(kMethod), "post");
  EXPECT_EQ(request.GetStringVariable(kQuery), "a=1");
  EXPECT_EQ(request.GetStringVariable(kPathInfo), "/info");
  EXPECT_EQ(request.GetStringVariable(kPathTranslated), "/srv/info");
  EXPECT_EQ(request.GetStringVariable(kURL), "/scripts/lumoweb.dll");
  EXPECT_EQ(request.GetStringVariable(kHost), "example");
  EXPECT_EQ(request.GetStringVariable(kConnection), "keep-alive");
  EXPECT_EQ(request.GetStringVariable(kContent), "option=show");
  EXPECT_EQ(request.GetStringVariable(kProtocolVersion), "HTTP/1.1");
  EXPECT_EQ(request.GetStringVariable(kReferer), "");
  EXPECT_EQ(request.GetStringVariable(29), "");
  EXPECT_EQ(request.ServerPort(), 8080);
  EXPECT_EQ(request.GetIntegerVariable(kContentLength), 11);
}

// With no value, an integer variable reads -1 and a date reads -1.0. "80x" is refused whole rather
// than read as 80.
TEST(Request, IntegerVariablesAreMinusOneWhenEmptyAndRefuseText) {
  FakeServer missing({});
  TISAPIRequest request(missing.ecb());
  EXPECT_EQ(request.ServerPort(), -1);
  EXPECT_EQ(request.GetDateVariable(kDate), -1.0);

  FakeServer bad({.variables = {{"SERVER_PORT", "80x"}}});
  TISAPIRequest bad_request(bad.ecb());
  try {
    bad_request.ServerPort();
    ADD_FAILURE() << "no error";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'80x' is not a valid integer value");
  }
}

// The 5000-byte value does not fit the buffer the request reads into, so the variable comes back
// empty rather than cut short.
TEST(Request, ServerVariableTooLongForTheBufferReadsEmpty) {
  FakeServer server({.variables = {{"HTTP_USER_AGENT", std::string(5000, 'a')}}});
  TISAPIRequest request(server.ecb());
  EXPECT_EQ(request.GetStringVariable(kUserAgent), "");
}

// Any method word outside the known types, including an empty one, maps to mtAny.
TEST(Request, MethodTypeIgnoresCase) {
  const std::pair<const char*, TMethodType> cases[] = {
      {"get", TMethodType::mtGet},   {"PUT", TMethodType::mtPut}, {"Head", TMethodType::mtHead},
      {"OPTIONS", TMethodType::mtAny}, {"", TMethodType::mtAny}};
  for (const auto& [method, type] : cases) {
    SCOPED_TRACE(method);
    FakeServer server({.method = method});
    EXPECT_EQ(TISAPIRequest(server.ecb()).MethodType(), type);
  }
}

TEST(Request, ContentFieldsReadTheMissingBodyOnceAndNoMoreThanTheServerHolds) {
  // The body is 7 + 100000 + 4 = 100011 bytes. Only 1000 arrive in the control block, and one
  // ReadClient call fetches the rest.
  std::string body = "option=" + std::string(100000, 'x') + "&b=2";
  FakeServer server({.method = "POST", .body = body, .available = 1000});
  TISAPIRequest request(server.ecb());
  const FieldList& fields = request.ContentFields();
  EXPECT_EQ(server.read_calls, 1);
  EXPECT_EQ(fields.Value("b"), "2");
  EXPECT_EQ(fields.Value("option").size(), 100000u);

  // A ContentLength far beyond the body the server accepted allocates nothing for it.
  FakeServer liar({.method = "POST", .body = "a=1", .variables = {{"CONTENT_LENGTH", "2000000000"}}});
  TISAPIRequest lying(liar.ecb());
  EXPECT_EQ(lying.ContentFields().Value("a"), "1");
  EXPECT_EQ(liar.read_calls, 0);

  FakeServer empty({.method = "POST"});
  EXPECT_EQ(TISAPIRequest(empty.ecb()).ContentFields().Count(), 0u);
}

// Query returns the raw text without decoding. The broken escape only surfaces when QueryFields
// decodes it.
TEST(Request, MalformedQueryFailsOnFirstUseOnly) {
  FakeServer server({.query = "id=%4"});
  TISAPIRequest request(server.ecb());
  EXPECT_EQ(request.Query(), "id=%4");
  EXPECT_THROW(request.QueryFields(), UrlDecodeError);
}

// Content-Type defaults to text/html and the status to "200 OK". The Content-Length of 9 is the
// byte count of "<p>hi</p>".
TEST(Response, SendsStatusHeadersAndContent) {
  FakeServer server({});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  response.SetContent("<p>hi</p>");
  response.SendResponse();
  EXPECT_TRUE(response.Sent());
  EXPECT_EQ(server.status_text, "200 OK");
  EXPECT_EQ(server.header_text, "Content-Type: text/html\r\nContent-Length: 9\r\n\r\n");
  EXPECT_EQ(server.body, "<p>hi</p>");
  EXPECT_EQ(server.http_status(), 200u);
}

// With no content, the header has no Content-Length line and nothing is written as body.
TEST(Response, EmptyContentHasNoLengthLineAndNoBody) {
  FakeServer server({});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  response.SendResponse();
  EXPECT_EQ(server.header_text, "Content-Type: text/html\r\n\r\n");
  EXPECT_EQ(server.body, "");
}

// Content from a file: its first `bytes` bytes, read in pieces as they are sent, however
// long the file; a file that ends early cuts the answer short after the announced length.
TEST(Response, ContentFileSendsItsAnnouncedBytesInPieces) {
  // The text grows by numbers and commas until it exceeds two pieces plus 1000 bytes, so a full
  // send takes three pieces. The file is unlinked at once but stays readable through fd. The third
  // case announces 10 bytes more than the file holds, so the header claims them and the body ends
  // where the file does. SetContentFile replaces the earlier string content.
  std::string text;
  for (size_t i = 0; text.size() < 2 * kContentPieceBytes + 1000; ++i) text += std::to_string(i) + ",";
  char name[] = "/tmp/lumo_content_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const struct {
    std::uint64_t announced;
    std::string sent;
  } cases[] = {
      {text.size(), text},
      {kContentPieceBytes + 7, text.substr(0, kContentPieceBytes + 7)},
      {text.size() + 10, text},
  };
  for (const auto& c : cases) {
    FakeServer server({});
    TISAPIRequest request(server.ecb());
    TISAPIResponse response(request);
    response.SetContent("replaced");
    response.SetContentFile(fd, c.announced, nullptr);
    response.SendResponse();
    EXPECT_EQ(server.header_text,
              "Content-Type: text/html\r\nContent-Length: " + std::to_string(c.announced) + "\r\n\r\n");
    EXPECT_TRUE(server.body == c.sent) << c.announced << " bytes announced, " << server.body.size() << " sent";
  }
  close(fd);
}

// A code without a known phrase, such as 299, falls back to "200 OK".
TEST(Response, StatusCodeBringsItsReasonPhrase) {
  FakeServer server({});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  const std::pair<int, const char*> cases[] = {{500, "500 Internal Server Error"},
                                               {404, "404 Not Found"},
                                               {304, "304 Not Modified"},
                                               {413, "413 Content Too Large"},
                                               {299, "200 OK"}};
  for (const auto& [code, text] : cases) {
    response.SetStatusCode(code);
    EXPECT_EQ(response.StatusText(), text);
  }
}

// Custom headers come first, then Content-Type, then Content-Length, with a blank line closing the
// block.
TEST(Response, CustomHeadersComeBeforeTheContentHeaders) {
  FakeServer server({});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  response.AddCustomHeader("ETag", "\"1\"");
  response.SetContentType("image/png");
  response.SetContent("x");
  EXPECT_EQ(response.HeaderText(), "ETag: \"1\"\r\nContent-Type: image/png\r\nContent-Length: 1\r\n\r\n");
}

// An empty SERVER_PROTOCOL makes SendResponse skip the header call and write only the content.
TEST(Response, EmptyProtocolVersionSendsContentWithoutStatusLine) {
  FakeServer server({.variables = {{"SERVER_PROTOCOL", ""}}});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  response.SetContent("body");
  response.SendResponse();
  EXPECT_EQ(server.header_calls, 0);
  EXPECT_EQ(server.body, "body");
}

// A redirect drops the set content and makes no header call; only the URL reaches the server.
TEST(Response, RedirectSendsOnlyTheUrl) {
  FakeServer server({});
  TISAPIRequest request(server.ecb());
  TISAPIResponse response(request);
  response.SetContent("ignored");
  response.SendRedirect("/images/nopic.png");
  EXPECT_TRUE(response.Sent());
  EXPECT_EQ(server.redirect_url, "/images/nopic.png");
  EXPECT_EQ(server.header_calls, 0);
  EXPECT_EQ(server.body, "");
}

}  // namespace
}  // namespace lumo
