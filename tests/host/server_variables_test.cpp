/*
 * Tests ServerVariable, which answers a variable name from a RequestFacts, and HeaderVariableName,
 * which turns a header name into its HTTP_ form. Host-known variables come from RequestFacts
 * fields, while HTTP_ names come from request headers. Repeated headers are joined with a comma
 * and a space, and ALL_HTTP lists each header as NAME:value lines in request order, with repeats
 * merged at the first.
 */
#include "host/server_variables.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

// The variable's value, or "(none)".
std::string Var(const RequestFacts& facts, const char* name) {
  // Turns a missing value into a visible string so that a comparison failure shows it.
  return ServerVariable(facts, name).value_or("(none)");
}

// REMOTE_HOST repeats REMOTE_ADDR and SCRIPT_NAME repeats URL. The secure flag gives
// SERVER_PORT_SECURE 1 and HTTPS on. The two X-Forwarded-For headers, which differ only in case,
// merge into "a, b".
TEST(ServerVariablesTest, NamesAndValues) {
  RequestFacts facts;
  facts.method = "POST";
  facts.protocol = "HTTP/1.1";
  facts.raw_query = "id=1&x=%41";
  facts.url = "/scripts/lumoweb.dll";
  facts.path_info = "/info";
  facts.path_translated = "/srv/www/info";
  facts.content_type = "text/plain";
  facts.content_length = 12;
  facts.host = "viewer:8080";
  facts.server_name = "viewer";
  facts.server_port = 443;
  facts.secure = true;
  facts.local_addr = "127.0.0.1";
  facts.remote_addr = "10.1.2.3";
  facts.remote_port = 5555;
  facts.headers = {
      {"Host", "viewer:8080"}, {"X-Forwarded-For", "a"}, {"Accept", "x"}, {"x-forwarded-for", "b"}};
  EXPECT_EQ(Var(facts, "REQUEST_METHOD"), "POST");
  EXPECT_EQ(Var(facts, "SERVER_PROTOCOL"), "HTTP/1.1");
  EXPECT_EQ(Var(facts, "QUERY_STRING"), "id=1&x=%41");
  EXPECT_EQ(Var(facts, "URL"), "/scripts/lumoweb.dll");
  EXPECT_EQ(Var(facts, "SCRIPT_NAME"), "/scripts/lumoweb.dll");
  EXPECT_EQ(Var(facts, "PATH_INFO"), "/info");
  EXPECT_EQ(Var(facts, "PATH_TRANSLATED"), "/srv/www/info");
  EXPECT_EQ(Var(facts, "CONTENT_TYPE"), "text/plain");
  EXPECT_EQ(Var(facts, "CONTENT_LENGTH"), "12");
  EXPECT_EQ(Var(facts, "SERVER_NAME"), "viewer");
  EXPECT_EQ(Var(facts, "SERVER_PORT"), "443");
  EXPECT_EQ(Var(facts, "SERVER_PORT_SECURE"), "1");
  EXPECT_EQ(Var(facts, "HTTPS"), "on");
  EXPECT_EQ(Var(facts, "REMOTE_ADDR"), "10.1.2.3");
  EXPECT_EQ(Var(facts, "REMOTE_HOST"), "10.1.2.3");
  EXPECT_EQ(Var(facts, "HTTP_HOST"), "viewer:8080");
  EXPECT_EQ(Var(facts, "HTTP_X_FORWARDED_FOR"), "a, b");
  EXPECT_EQ(Var(facts, "HTTP_ACCEPT"), "x");
  EXPECT_EQ(Var(facts, "HTTP_USER_AGENT"), "(none)");
  EXPECT_EQ(Var(facts, "NO_SUCH_VARIABLE"), "(none)");
  EXPECT_EQ(Var(facts, "ALL_HTTP"), "HTTP_HOST:viewer:8080\nHTTP_X_FORWARDED_FOR:a, b\nHTTP_ACCEPT:x\n");
}

// An extension that fails to read NAME retries HTTP_NAME: no header may answer that.
TEST(ServerVariablesTest, NoHeaderStandsInForAVariableOfTheHost) {
  RequestFacts facts;
  facts.host = "127.0.0.1:8080";
  facts.url = "/scripts/lumoweb.dll";
  facts.headers = {{"Http-Host", "evil"}, {"Url", "/evil"}, {"Server-Port", "1"},
                   {"All-Http", "x"}, {"HTTP-Server-Name", "evil"}, {"Accept", "a"}};
  // Names such as HTTP_URL or HTTP_HTTP_HOST stay unanswered even though headers like Url or
  // Http-Host map onto them. Those headers are also left out of ALL_HTTP, which keeps only Accept.
  for (const char* name : {"HTTP_HTTP_HOST", "HTTP_URL", "HTTP_SERVER_PORT", "HTTP_ALL_HTTP",
                           "HTTP_HTTP_SERVER_NAME"}) {
    EXPECT_FALSE(ServerVariable(facts, name)) << name;
  }
  // Without a Host header, HTTP_HOST still answers: the local address and port.
  EXPECT_EQ(Var(facts, "HTTP_HOST"), "127.0.0.1:8080");
  EXPECT_EQ(Var(facts, "ALL_HTTP"), "HTTP_ACCEPT:a\n");
}

// Default facts give a content length of 0, plain HTTP, and an empty ALL_HTTP rather than no
// value.
TEST(ServerVariablesTest, PlainRequest) {
  RequestFacts facts;
  facts.server_port = 8080;
  EXPECT_EQ(Var(facts, "SERVER_PORT_SECURE"), "0");
  EXPECT_EQ(Var(facts, "HTTPS"), "off");
  EXPECT_EQ(Var(facts, "CONTENT_LENGTH"), "0");
  EXPECT_EQ(Var(facts, "ALL_HTTP"), "");
}

// After the HTTP_ prefix, dashes become underscores and letters become capitals.
TEST(HeaderVariableNameTest, CapitalsAndUnderscores) {
  EXPECT_EQ(HeaderVariableName("User-Agent"), "HTTP_USER_AGENT");
  EXPECT_EQ(HeaderVariableName("if-modified-since"), "HTTP_IF_MODIFIED_SINCE");
}

}  // namespace
}  // namespace lumo::host
