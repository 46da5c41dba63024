/*
 * Tests FramingRefusal and SizeRefusal, which look at a request's target and headers. Each returns
 * a Refusal carrying an HTTP status, or nothing when the request may go on.
 */
#include "host/framing.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

TEST(FramingTest, SmugglingShapesAreRefused) {
  // Header names and the chunked value match in any letter case, and a repeated Content-Length
  // with the same number passes even after a leading blank. Carriage returns anywhere, blanks in a
  // name, two framings, a doubled Transfer-Encoding or differing lengths give 400. Codings other
  // than a lone chunked give 501.
  const std::pair<HeaderList, std::optional<unsigned>> kCases[] = {
      {{{"Content-Length", "5"}}, std::nullopt},
      {{{"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{{"transfer-encoding", "Chunked"}}, std::nullopt},
      // libmicrohttpd keeps blanks after a value and would then wait for the connection's
      // end instead of reading chunks.
      {{{"Transfer-Encoding", "chunked "}}, 400},
      {{{"Transfer-Encoding", "chunked\t"}}, 400},
      {{{"transfer-encoding", " Chunked "}}, 400},
      {{{"X-A", "1\r"}}, 400},
      {{{"X-A", "a\rContent-Length: 5"}}, 400},
      {{{"X-A\rB", "1"}}, 400},
      {{{"Transfer-Encoding", "chunked\r"}}, 400},
      {{{"Content-Length", "5"}, {"Content-Length", " 5"}}, std::nullopt},
      {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
      {{{"Content-Length", "0"}, {"Content-Length", "5"}}, 400},
      {{{"Content-Length ", "30"}}, 400},
      {{{"X A", "1"}}, 400},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 400},
      {{{"Transfer-Encoding", "xchunked"}}, 501},
      {{{"Transfer-Encoding", "gzip, chunked"}}, 501},
      {{{"Transfer-Encoding", "identity"}}, 501},
  };
  for (const auto& [headers, status] : kCases) {
    SCOPED_TRACE(headers[0].first + ": " + headers[0].second);
    std::optional<Refusal> refusal = FramingRefusal(headers);
    EXPECT_EQ(refusal ? std::optional(refusal->status) : std::nullopt, status);
  }
}

// Reduces the refusal to its status, so the cases compare against a plain number.
std::optional<unsigned> SizeStatus(std::string_view target, const HeaderList& headers) {
  std::optional<Refusal> refusal = SizeRefusal(target, headers);
  return refusal ? std::optional(refusal->status) : std::nullopt;
}

TEST(FramingTest, SizeLimits) {
  EXPECT_EQ(SizeStatus(std::string(kMaxTargetBytes, 'a'), {}), std::nullopt);
  EXPECT_EQ(SizeStatus(std::string(kMaxTargetBytes + 1, 'a'), {}), 414u);
  HeaderList lines(kMaxHeaderLines, {"a", "1"});
  EXPECT_EQ(SizeStatus("/", lines), std::nullopt);
  lines.push_back({"a", "1"});
  EXPECT_EQ(SizeStatus("/", lines), 431u);
  EXPECT_EQ(SizeStatus("/", {{"X", std::string(kMaxHeaderBytes - 5, 'z')}}), std::nullopt);
  // With a one-byte name, kMaxHeaderBytes - 5 value bytes is the longest line accepted; one more
  // byte gives 431.
  EXPECT_EQ(SizeStatus("/", {{"X", std::string(kMaxHeaderBytes - 4, 'z')}}), 431u);
}

}  // namespace
}  // namespace lumo::host
