#include "host/framing.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

TEST(FramingTest, SmugglingShapesAreRefused) {
  const std::pair<HeaderList, std::optional<unsigned>> kCases[] = {
      {{{"Content-Length", "5"}}, std::nullopt},
      {{{"Transfer-Encoding", "chunked"}}, std::nullopt},
      {{{"transfer-encoding", " Chunked "}}, std::nullopt},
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
    EXPECT_EQ(FramingRefusal(headers), status);
  }
}

TEST(FramingTest, SizeLimits) {
  EXPECT_EQ(SizeRefusal(std::string(kMaxTargetBytes, 'a'), {}), std::nullopt);
  EXPECT_EQ(SizeRefusal(std::string(kMaxTargetBytes + 1, 'a'), {}), 414u);
  HeaderList lines(kMaxHeaderLines, {"a", "1"});
  EXPECT_EQ(SizeRefusal("/", lines), std::nullopt);
  lines.push_back({"a", "1"});
  EXPECT_EQ(SizeRefusal("/", lines), 431u);
  EXPECT_EQ(SizeRefusal("/", {{"X", std::string(kMaxHeaderBytes - 5, 'z')}}), std::nullopt);
  EXPECT_EQ(SizeRefusal("/", {{"X", std::string(kMaxHeaderBytes - 4, 'z')}}), 431u);
}

}  // namespace
}  // namespace lumo::host
