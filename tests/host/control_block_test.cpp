/*
 * Tests ExtensionCall, the host's side of an ISAPI extension control block. It is built from
 * RequestFacts and a body and answers GetServerVariable, ReadClient, WriteClient and
 * ServerSupportFunction (header, redirect, transmit file) through the block. Finish then turns
 * what the extension did, plus its return status, into a Response. The tests also cover LineRate,
 * which admits at most one log line a second. Call wraps an ExtensionCall and copies each string
 * into a writable buffer because the ISAPI functions take non-const pointers.
 */
#include "host/control_block.h"
#include "host/line_rate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace lumo::host {
namespace {

// Fixed facts. The raw query "a=%41" lets tests check that it is passed on undecoded.
RequestFacts Facts() {
  RequestFacts facts;
  facts.method = "POST";
  facts.protocol = "HTTP/1.1";
  facts.raw_query = "a=%41";
  facts.url = "/scripts/t.dll";
  facts.path_info = "/info";
  facts.path_translated = "/www/info";
  facts.content_type = "text/plain";
  facts.server_port = 8080;
  facts.host = "h";
  facts.headers = {{"Host", "h"}};
  return facts;
}

struct Call {
  // call is declared before ecb, so it is built first and ecb can take its block; swapping the
  // fields would read an unbuilt object.
  explicit Call(std::string body = "") : call(Facts(), body), ecb(call.ecb()) {}

  BOOL Variable(const char* name, void* buffer, DWORD* size) {
    std::string copy(name);
    return ecb->GetServerVariable(ecb->ConnID, copy.data(), buffer, size);
  }
  // Headers go through the last DWORD* parameter, where HSE_REQ_SEND_RESPONSE_HEADER takes them. A
  // null status or header argument stays null rather than becoming an empty string.
  BOOL Header(const char* status, const char* headers) {
    std::string status_copy = status != nullptr ? status : "";
    std::string headers_copy = headers != nullptr ? headers : "";
    return ecb->ServerSupportFunction(
        ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status != nullptr ? status_copy.data() : nullptr,
        nullptr, headers != nullptr ? reinterpret_cast<DWORD*>(headers_copy.data()) : nullptr);
  }
  BOOL Redirect(const char* url) {
    std::string copy(url);
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, copy.data(),
                                      nullptr, nullptr);
  }
  BOOL Transmit(int fd, uint64_t offset, uint64_t bytes) {
    HSE_TF_INFO info{.hFile = fd, .Offset = offset, .BytesToWrite = bytes};
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr,
                                      nullptr);
  }
  // The size is passed by address because WriteClient takes it in and out.
  BOOL Write(const std::string& text) {
    std::string copy(text);
    DWORD size = static_cast<DWORD>(copy.size());
    return ecb->WriteClient(ecb->ConnID, copy.data(), &size, HSE_IO_SYNC);
  }

  ExtensionCall call;
  EXTENSION_CONTROL_BLOCK* ecb;
};

// A 3-byte body fits the preload, so cbTotalBytes and cbAvailable are both 3 and lpbData holds it
// all.
TEST(ExtensionCallTest, ControlBlockFields) {
  Call c("abc");
  EXPECT_EQ(c.ecb->cbSize, sizeof(EXTENSION_CONTROL_BLOCK));
  EXPECT_EQ(c.ecb->dwVersion, 0x20000u);
  EXPECT_STREQ(c.ecb->lpszMethod, "POST");
  EXPECT_STREQ(c.ecb->lpszQueryString, "a=%41");
  EXPECT_STREQ(c.ecb->lpszPathInfo, "/info");
  EXPECT_STREQ(c.ecb->lpszPathTranslated, "/www/info");
  EXPECT_STREQ(c.ecb->lpszContentType, "text/plain");
  EXPECT_EQ(c.ecb->cbTotalBytes, 3u);
  EXPECT_EQ(c.ecb->cbAvailable, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.ecb->lpbData), 3), "abc");
}

// The size counts the terminating NUL: "/scripts/t.dll" needs 15. A null buffer or one byte short
// fails, sets size to 15 and leaves the buffer unwritten. Exactly 15 succeeds. Names ignore case,
// an unknown name fails and the port is written as decimal text.
TEST(ExtensionCallTest, GetServerVariableSizeRules) {
  Call c;
  DWORD size = 0;
  EXPECT_FALSE(c.Variable("URL", nullptr, &size));
  EXPECT_EQ(size, sizeof "/scripts/t.dll");
  std::vector<char> buffer(64, 'x');
  size = sizeof "/scripts/t.dll" - 1;
  EXPECT_FALSE(c.Variable("URL", buffer.data(), &size));
  EXPECT_EQ(size, sizeof "/scripts/t.dll");
  EXPECT_EQ(buffer[0], 'x');  // nothing written into too small a buffer
  size = sizeof "/scripts/t.dll";
  EXPECT_TRUE(c.Variable("URL", buffer.data(), &size));
  EXPECT_EQ(size, sizeof "/scripts/t.dll");
  EXPECT_STREQ(buffer.data(), "/scripts/t.dll");
  size = 64;
  EXPECT_TRUE(c.Variable("http_host", buffer.data(), &size));  // letter case ignored
  EXPECT_STREQ(buffer.data(), "h");
  size = 64;
  EXPECT_FALSE(c.Variable("NO_SUCH_NAME", buffer.data(), &size));
  size = 64;
  EXPECT_TRUE(c.Variable("QUERY_STRING", buffer.data(), &size));
  EXPECT_STREQ(buffer.data(), "a=%41");
  size = 64;
  EXPECT_TRUE(c.Variable("SERVER_PORT", buffer.data(), &size));
  EXPECT_STREQ(buffer.data(), "8080");
}

TEST(ExtensionCallTest, BodyBeyond48KiBComesThroughReadClient) {
  // The i*7 pattern wraps through every byte value, NUL included, so the reassembled body checks
  // binary content. After the preload, 1000 bytes remain: reads give 600, then 400, then 0 at the
  // end.
  std::string body(kPreloadBytes + 1000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  Call c(body);
  EXPECT_EQ(c.ecb->cbTotalBytes, body.size());
  EXPECT_EQ(c.ecb->cbAvailable, kPreloadBytes);
  std::string read(reinterpret_cast<char*>(c.ecb->lpbData), c.ecb->cbAvailable);
  char chunk[600];
  DWORD size = sizeof chunk;
  ASSERT_TRUE(c.ecb->ReadClient(c.ecb->ConnID, chunk, &size));
  EXPECT_EQ(size, 600u);
  read.append(chunk, size);
  size = sizeof chunk;
  ASSERT_TRUE(c.ecb->ReadClient(c.ecb->ConnID, chunk, &size));
  EXPECT_EQ(size, 400u);
  read.append(chunk, size);
  size = sizeof chunk;
  ASSERT_TRUE(c.ecb->ReadClient(c.ecb->ConnID, chunk, &size));
  EXPECT_EQ(size, 0u);  // the end of the body
  EXPECT_EQ(read, body);
}

// The status text is kept whole, and its leading digits give 404. The empty write is accepted. The
// extension's Content-Length is dropped because the host sets its own, leaving two headers in
// their sent order.
TEST(ExtensionCallTest, HeaderAndWritesMakeTheResponse) {
  Call c;
  EXPECT_TRUE(c.Header("404 Not Here",
                       "Content-Type: text/plain\r\nContent-Length: 99\r\n"
                       "X-A: 1\r\n\r\n"));
  EXPECT_TRUE(c.Write("ab"));
  EXPECT_TRUE(c.Write(""));
  EXPECT_TRUE(c.Write("cd"));
  Response response = c.call.Finish(HSE_STATUS_SUCCESS);
  EXPECT_EQ(response.status, 404u);
  EXPECT_EQ(response.status_text, "404 Not Here");
  EXPECT_EQ(response.body, "abcd");
  ASSERT_EQ(response.headers.size(), 2u);  // Content-Length is the host's
  EXPECT_EQ(response.headers[0].name, "Content-Type");
  EXPECT_EQ(response.headers[1].name, "X-A");
}

// A null status line gives 200.
TEST(ExtensionCallTest, NullStatusMeans200) {
  Call c;
  EXPECT_TRUE(c.Header(nullptr, nullptr));
  EXPECT_EQ(c.call.Finish(HSE_STATUS_SUCCESS).status, 200u);
}

// The refusals are: a status without leading digits, a bare LF between headers, a header line
// without a colon, a second header call, a redirect after the header, and the unknown request code
// 999. None of them alters the 201 response already recorded.
TEST(ExtensionCallTest, RefusedHeaderCallsChangeNothing) {
  Call c;
  EXPECT_FALSE(c.Header("abc", "X-A: 1\r\n\r\n"));
  EXPECT_FALSE(c.Header("200 OK", "X-A: 1\nX-B: 2\r\n\r\n"));
  EXPECT_FALSE(c.Header("200 OK", "X-A 1\r\n\r\n"));
  EXPECT_TRUE(c.Header("201 Created", "X-A: 1\r\n\r\n"));
  EXPECT_FALSE(c.Header("200 OK", "X-B: 1\r\n\r\n"));  // only once
  EXPECT_FALSE(c.Redirect("/x"));                      // not after the header
  DWORD size = 0;
  EXPECT_FALSE(c.ecb->ServerSupportFunction(c.ecb->ConnID, 999, nullptr, &size, nullptr));
  Response response = c.call.Finish(HSE_STATUS_SUCCESS);
  EXPECT_EQ(response.status, 201u);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].name, "X-A");
}

// An empty URL is refused. After a redirect, writes and headers fail, and the response is a 302
// with only a Location header and no body.
TEST(ExtensionCallTest, Redirect) {
  Call c;
  EXPECT_FALSE(c.Redirect(""));
  EXPECT_TRUE(c.Redirect("http://other/images/nopic.png"));
  EXPECT_FALSE(c.Write("ignored"));
  EXPECT_FALSE(c.Header("200 OK", nullptr));
  Response response = c.call.Finish(HSE_STATUS_SUCCESS);
  EXPECT_EQ(response.status, 302u);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].name, "Location");
  EXPECT_EQ(response.headers[0].value, "http://other/images/nopic.png");
  EXPECT_EQ(response.body, "");
}

// Control bytes, CR and LF among them, could end the Location header or make it
// invalid: they are sent percent-encoded.
TEST(ExtensionCallTest, RedirectTargetWithControlBytesIsEncoded) {
  // Control bytes, space and tab become %XX in uppercase hex. Bytes above 0x7F and existing
  // escapes such as %41 pass through unchanged.
  const std::pair<const char*, const char*> kCases[] = {
      {"http://a/\x01\x7f\x1bx", "http://a/%01%7F%1Bx"},
      {"/x\r\nSet-Cookie: a=b", "/x%0D%0ASet-Cookie:%20a=b"},
      {"/x\ty", "/x%09y"},
      {"/caf\xc3\xa9?a=%41", "/caf\xc3\xa9?a=%41"},
  };
  for (const auto& [url, location] : kCases) {
    SCOPED_TRACE(url);
    Call c;
    EXPECT_TRUE(c.Redirect(url));
    Response response = c.call.Finish(HSE_STATUS_SUCCESS);
    EXPECT_EQ(response.status, 302u);
    ASSERT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers[0].value, location);
  }
}

// An error with nothing sent gives the host's own 500 page.
TEST(ExtensionCallTest, ErrorWithNothingSentGives500Page) {
  Call c;
  Response response = c.call.Finish(HSE_STATUS_ERROR);
  EXPECT_EQ(response.status, 500u);
  EXPECT_NE(response.body.find("Internal Server Error"), std::string::npos);
}

// The word in lpszLogData picks the page: no-action gives 404, method-not-allowed gives 405 with
// "Allow: GET", and anything else gives 500. Outcome reads empty for a word with a space, a
// control byte or more than 32 characters.
TEST(ExtensionCallTest, TheOutcomeWordOfAFailedCallChoosesTheHostsPage) {
  struct Case {
    const char* log_data;
    const char* outcome;  // as read
    unsigned status;
    const char* allow;
  } cases[] = {
      {"no-action", "no-action", 404, nullptr},
      {"method-not-allowed", "method-not-allowed", 405, "GET"},
      {"error", "error", 500, nullptr},
      {"", "", 500, nullptr},
      {"two words", "", 500, nullptr},
      {"x\x01y", "", 500, nullptr},
      {"abcdefghijklmnopqrstuvwxyz0123456", "", 500, nullptr},  // 33 characters
  };
  for (const Case& c : cases) {
    Call call;
    // snprintf is bounded by HSE_LOG_BUFFER_LEN, the size of the block's log buffer.
    std::snprintf(call.call.ecb()->lpszLogData, HSE_LOG_BUFFER_LEN, "%s", c.log_data);
    EXPECT_EQ(call.call.Outcome(), c.outcome) << c.log_data;
    const Response response = call.call.Finish(HSE_STATUS_ERROR);
    EXPECT_EQ(response.status, c.status) << c.log_data;
    std::string allow;
    for (const HeaderLine& header : response.headers) {
      if (header.name == "Allow") allow = header.value;
    }
    EXPECT_EQ(allow, c.allow ? c.allow : "") << c.log_data;
  }
}

// The first line passes. Lines within the next second are dropped and counted. At exactly one
// second the next line passes carrying the count of 2. At three seconds nothing was dropped, so no
// count is added.
TEST(LineRateTest, OneLineASecondAndTheNextSaysHowManyWereLeftOut) {
  LineRate rate;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(rate.Admit("a", start), "a");
  EXPECT_EQ(rate.Admit("b", start + std::chrono::milliseconds(10)), std::nullopt);
  EXPECT_EQ(rate.Admit("c", start + std::chrono::milliseconds(999)), std::nullopt);
  EXPECT_EQ(rate.Admit("d", start + std::chrono::seconds(1)), "d (2 more like it left out)");
  EXPECT_EQ(rate.Admit("e", start + std::chrono::seconds(3)), "e");
}

// Once the header and body have been sent, an error return keeps them instead of replacing them
// with the 500 page.
TEST(ExtensionCallTest, ErrorAfterSendingKeepsWhatWasSent) {
  Call c;
  EXPECT_TRUE(c.Header("500 Maximum number of concurrent connections exceeded.",
                       "Content-Type: text/html\r\n\r\n"));
  EXPECT_TRUE(c.Write("<html>full</html>"));
  Response response = c.call.Finish(HSE_STATUS_ERROR);
  EXPECT_EQ(response.status, 500u);
  EXPECT_EQ(response.body, "<html>full</html>");
  EXPECT_EQ(response.status_text, "500 Maximum number of concurrent connections exceeded.");
}

// A body handed over as a file: a duplicate of the descriptor, the bytes asked for, and
// nothing else written after it; refused when the file is short, after a body byte, after
// a redirect, twice, or for what is not a regular file.
TEST(ExtensionCallTest, TransmitFileMakesTheRestOfTheBodyAFile) {
  // The temporary file holds 10 bytes. The pipe gives a descriptor that is not a regular file.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("0123456789", file);
  std::fflush(file);
  const int fd = fileno(file);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  {
    Call c;
    ASSERT_TRUE(c.Header("200 OK", "Content-Type: application/pdf\r\n\r\n"));
    // Offset 2 with 8 bytes ends exactly at byte 10, the file's end. The response holds a
    // duplicate descriptor, so its number differs from fd.
    ASSERT_TRUE(c.Transmit(fd, 2, 8));
    EXPECT_FALSE(c.Write("more"));
    EXPECT_FALSE(c.Transmit(fd, 0, 1));
    Response response = c.call.Finish(HSE_STATUS_SUCCESS);
    ASSERT_GE(response.file.get(), 0);
    EXPECT_NE(response.file.get(), fd);
    EXPECT_EQ(response.file_offset, 2u);
    EXPECT_EQ(response.file_size, 8u);
    EXPECT_EQ(response.body, "");
  }
  const struct {
    const char* what;
    std::function<BOOL(Call&)> before;
    int fd;
    uint64_t offset, bytes;
  } refused[] = {
      {"a file shorter than asked", nullptr, fd, 3, 8},
      {"an offset past its end", nullptr, fd, 11, 0},
      {"after a body byte", [](Call& c) { return c.Write("x"); }, fd, 0, 1},
      {"after a redirect", [](Call& c) { return c.Redirect("/elsewhere"); }, fd, 0, 1},
      {"no descriptor", nullptr, -1, 0, 0},
      {"a pipe", nullptr, pipe_ends[0], 0, 0},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    Call c;
    if (r.before) {
      ASSERT_TRUE(r.before(c));
    }
    EXPECT_FALSE(c.Transmit(r.fd, r.offset, r.bytes));
    // After a refused transmit the response carries no file, which shows as a negative descriptor.
    EXPECT_LT(c.call.Finish(HSE_STATUS_SUCCESS).file.get(), 0);
  }
  std::fclose(file);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// With no header call, the status comes from dwHttpStatusCode set in the block.
TEST(ExtensionCallTest, WritesWithoutHeaderUseTheBlockStatus) {
  Call c;
  c.ecb->dwHttpStatusCode = 202;
  EXPECT_TRUE(c.Write("raw"));
  Response response = c.call.Finish(HSE_STATUS_SUCCESS);
  EXPECT_EQ(response.status, 202u);
  EXPECT_EQ(response.body, "raw");
}

// Only the block's own ConnID is accepted; another pointer or null fails.
TEST(ExtensionCallTest, ForeignConnIdIsRefused) {
  Call c;
  int foreign = 0;
  DWORD size = 64;
  char buffer[64];
  char name[] = "URL";
  EXPECT_FALSE(c.ecb->GetServerVariable(&foreign, name, buffer, &size));
  EXPECT_FALSE(c.ecb->GetServerVariable(nullptr, name, buffer, &size));
}

}  // namespace
}  // namespace lumo::host
