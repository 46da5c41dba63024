/*
 * Checks the response helpers. StatusCodeOf reads the status number at the start of a status line.
 * ParseHeaderText splits CR LF header lines up to the blank line and hands back what follows.
 * IsHostOwnedHeader picks out framing headers regardless of case, and ErrorPage builds a page for
 * a status. Each test calls one function with literal inputs, and no test shares state with
 * another.
 */
#include "host/response.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

// Accepted text starts with three digits followed by a space or the end. A leading space, a fourth
// digit, a letter straight after the digits, a sign, and the codes 99, 100 and 600 all yield no
// value.
TEST(StatusCodeOfTest, NumberThatBeginsTheText) {
  EXPECT_EQ(StatusCodeOf("200 OK"), 200u);
  EXPECT_EQ(StatusCodeOf("404"), 404u);
  EXPECT_EQ(StatusCodeOf("500 Maximum number of concurrent connections exceeded."), 500u);
  EXPECT_EQ(StatusCodeOf("302 "), 302u);
  for (const char* text : {"", "OK", " 200 OK", "200OK", "2000 OK", "99 Low", "100 Continue",
                           "600 High", "-200", "20x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(StatusCodeOf(text));
  }
}

TEST(ParseHeaderTextTest, LinesUpToTheEmptyLine) {
  std::string rest;
  auto headers = ParseHeaderText("Content-Type: text/html\r\nContent-Length: 5\r\n\r\n", &rest);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 2u);
  EXPECT_EQ((*headers)[0].name, "Content-Type");
  EXPECT_EQ((*headers)[0].value, "text/html");
  EXPECT_EQ((*headers)[1].value, "5");
  EXPECT_EQ(rest, "");

  // Everything after the first empty line is handed back untouched in rest as the start of the
  // body.
  headers = ParseHeaderText("X-A: 1\r\n\r\nbody start", &rest);
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->size(), 1u);
  EXPECT_EQ(rest, "body start");

  headers = ParseHeaderText("X-A: 1", &rest);  // no final CR LF: the end of the text ends it
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->size(), 1u);

  headers = ParseHeaderText("", &rest);
  ASSERT_TRUE(headers);
  EXPECT_TRUE(headers->empty());

  // A header with nothing after the colon and space keeps an empty value rather than failing.
  headers = ParseHeaderText("X-Empty: \r\n", &rest);
  ASSERT_TRUE(headers);
  EXPECT_EQ((*headers)[0].value, "");
}

// Any of these makes the whole parse fail: a bare LF or CR, a missing colon, no space after the
// colon, an empty or non-token name, a control byte in the value, or a lone LF where the blank
// line belongs.
TEST(ParseHeaderTextTest, RefusesBrokenLines) {
  for (const char* text :
       {"X-A: 1\nX-B: 2\r\n", "X-A: 1\rX-B: 2\r\n", "X-A 1\r\n", "X-A:1\r\n", ": 1\r\n",
        "Bad Name: 1\r\n", "X(A): 1\r\n", "X-A: a\x01z\r\n", "X-A: 1\r\n\n\r\n"}) {
    SCOPED_TRACE(text);
    std::string rest;
    EXPECT_FALSE(ParseHeaderText(text, &rest));
  }
}

// Names match without regard to case, and only framing headers count, so Content-Type and Location
// stay the extension's to set.
TEST(HostOwnedHeaderTest, FramingHeaders) {
  EXPECT_TRUE(IsHostOwnedHeader("Content-Length"));
  EXPECT_TRUE(IsHostOwnedHeader("content-length"));
  EXPECT_TRUE(IsHostOwnedHeader("Transfer-Encoding"));
  EXPECT_TRUE(IsHostOwnedHeader("Connection"));
  EXPECT_FALSE(IsHostOwnedHeader("Content-Type"));
  EXPECT_FALSE(IsHostOwnedHeader("Location"));
}

// The body carries the code with its standard reason phrase, and the first header is Content-Type.
TEST(ErrorPageTest, StandardPhrase) {
  Response page = ErrorPage(500);
  EXPECT_EQ(page.status, 500u);
  EXPECT_NE(page.body.find("500 Internal Server Error"), std::string::npos);
  EXPECT_EQ(page.headers.at(0).name, "Content-Type");
}

}  // namespace
}  // namespace lumo::host
