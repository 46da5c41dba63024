// The converter's own metrics through its fourth entry point (GetExtensionMetrics): the
// size rule, the families' names, and the counters moving as a known set of requests
// asks of each cache and decoding path.
#include <map>
#include <sstream>
#include <type_traits>

#include "converter/pages/decode_memory.h"
#include "converter/services/answer_cache.h"
#include "converter/services/iiif_identifier.h"
#include "isapi/extension_metrics.h"
#include "platform/file_stamp.h"
#include "tests/converter/converter_fixture.h"
#include "tests/converter/reference_reader.h"
#include "util/clock.h"

// Declared with C linkage so the test calls the exported symbol itself rather than a C++ wrapper.
extern "C" BOOL GetExtensionMetrics(char* buffer, DWORD* size);

namespace lumo::testing {
namespace {

// Compilation stops here if the exported function's type drifts from the function-pointer type
// GetExtensionMetricsFn.
static_assert(std::is_same_v<decltype(&GetExtensionMetrics), GetExtensionMetricsFn>);

// The text, by the size rule: its size asked first.
std::string MetricsText() {
  // A null buffer with a size of zero must fail and report the bytes needed, terminating zero
  // included; the second call then fills exactly that many.
  DWORD size = 0;
  EXPECT_FALSE(GetExtensionMetrics(nullptr, &size));
  // Filled with 'x' so that a missing terminating zero shows in the check on the last byte.
  std::string text(size, 'x');
  EXPECT_TRUE(GetExtensionMetrics(text.data(), &size));
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(text.back(), '\0');
  // The zero is dropped so the text ends at its final newline and getline sees no stray character.
  text.pop_back();
  return text;
}

// The samples, by name and labels as written.
std::map<std::string, double> Samples() {
  std::map<std::string, double> samples;
  std::istringstream lines(MetricsText());
  for (std::string line; std::getline(lines, line);) {
    // "# HELP" and "# TYPE" lines carry no value.
    if (line.starts_with("# ")) continue;
    // The value follows the last space, so a label value holding spaces stays in the key; e.g.
    // `pixconv_cache_hits_total{cache="tilecache"} 5` gives the key
    // `pixconv_cache_hits_total{cache="tilecache"}` and the value 5.
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

TEST(ConverterMetricsEntry, FollowsGetServerVariablesSizeRuleWithPrefixedFamilies) {
  DWORD needed = 0;
  ASSERT_FALSE(GetExtensionMetrics(nullptr, &needed));
  std::string buffer(needed, 'x');
  // One byte short of what was asked for.
  DWORD size = needed - 1;
  EXPECT_FALSE(GetExtensionMetrics(buffer.data(), &size));
  EXPECT_EQ(size, needed) << "too small a buffer: the size needed";
  EXPECT_EQ(buffer, std::string(needed, 'x')) << "and nothing written";
  // Ten spare bytes: on success the size must shrink to the needed count, not stay at the buffer's
  // length.
  size = needed + 10;
  buffer.assign(size, 'x');
  ASSERT_TRUE(GetExtensionMetrics(buffer.data(), &size));
  EXPECT_EQ(size, needed) << "the text's size, its terminating zero counted";
  ASSERT_EQ(buffer[size - 1], '\0');
  const std::string text = buffer.substr(0, size - 1);
  ASSERT_TRUE(text.ends_with('\n'));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool header = line.starts_with("# HELP ") || line.starts_with("# TYPE ");
    // "# HELP " and "# TYPE " are both seven characters, so skipping seven lands on the family
    // name; sample lines are checked from their start.
    EXPECT_TRUE(line.substr(header ? 7 : 0).starts_with("pixconv_")) << line;
  }
}

class ConverterMetrics : public Converter {
 protected:
  // Builds an image-service request for a page of the file, with the host, port and extension URL
  // the converter needs to answer it.
  static Answer Ask(const std::string& file, const std::string& image) {
    // The identifier comes from the converter's own formatter, so the test does not spell out its
    // format.
    const std::string id = converter::FormatPageIdentifier({0, file, 0, ""});
    return Call({.path_info = "/iiif/3/" + id + "/" + image,
                 .variables = {{"SERVER_PORT", "8080"},
                               {"HTTP_HOST", "viewer.example:8080"},
                               {"URL", "/scripts/pixconv.dll"}}});
  }
};

TEST_F(ConverterMetrics, EachCacheAndDecodingPathCountsAKnownSetOfRequests) {
  Configure("getsource=" + Images() + "/\r\ndecodememory=64\r\n");
  WriteTiff(Image("striped.tif"), {Page(128, 96, 8, kTiffNone, TiffPattern::kGradient)});
  // tiffcp's -t with -w/-l 64 writes a tiled copy with 64 x 64 tiles, so the region request on it
  // goes through the tiles.
  RunTool("tiffcp -t -w 64 -l 64 " + Image("striped.tif") + " " + Image("tiled.tif"));
  FakeClock later;  // the files left alone past the stamps' granularity: what is read is kept
  later.Advance(2 * kTimestampGranularityNs);
  // Images kept by the process's earlier tests are not this test's to count.
  converter::SetTileCacheBudget(0);
  converter::SetTileCacheBudget(converter::kDefaultTileCacheBytes);
  // The counters are process-wide, so each expectation below is a difference from this snapshot.
  const std::map<std::string, double> before = Samples();

  EXPECT_EQ(Ask("striped.tif", "0,0,32,24/max/0/default.png").status, 200);  // decoded whole
  EXPECT_EQ(Ask("striped.tif", "0,0,32,24/max/0/default.png").status, 200);  // the kept image
  EXPECT_EQ(Ask("striped.tif", "0,0,32,24/max/0/default.jpg").status, 200);  // the kept page
  EXPECT_EQ(Ask("tiled.tif", "0,0,64,64/max/0/default.png").status, 200);    // its tiles read
  EXPECT_EQ(Get(Image("striped.tif")).status, 200);  // a picture rendered straight
  const std::map<std::string, double> after = Samples();

  // A missing sample is reported and yields -1, which then fails the count comparison as well.
  auto delta = [&](const std::string& sample) {
    EXPECT_TRUE(after.contains(sample)) << sample;
    return after.contains(sample) ? after.at(sample) - before.at(sample) : -1;
  };
  // The tally from the requests' comments: the tile cache misses on the first, third and fourth
  // requests and hits on the second; decoded pages and levels miss on each file's first decoding
  // and hit on the jpg request, which reuses the striped page; and each decoding path runs once.
  const std::pair<const char*, double> counts[] = {
      {"pixconv_cache_hits_total{cache=\"tilecache\"}", 1},
      {"pixconv_cache_misses_total{cache=\"tilecache\"}", 3},
      {"pixconv_cache_hits_total{cache=\"decodedpages\"}", 1},
      {"pixconv_cache_misses_total{cache=\"decodedpages\"}", 2},
      {"pixconv_cache_hits_total{cache=\"levels\"}", 1},
      {"pixconv_cache_misses_total{cache=\"levels\"}", 2},
      {"pixconv_decodings_total{path=\"page\"}", 1},
      {"pixconv_decodings_total{path=\"region\"}", 1},
      {"pixconv_decodings_total{path=\"picture\"}", 1},
  };
  for (const auto& [sample, count] : counts) EXPECT_EQ(delta(sample), count) << sample;
  // Each path that ran must have added some decoding time.
  for (const char* path : {"page", "region", "picture"}) {
    EXPECT_GT(delta(std::string("pixconv_decoding_seconds_total{path=\"") + path + "\"}"), 0)
        << path;
  }
  EXPECT_GT(delta("pixconv_cache_bytes{cache=\"tilecache\"}"), 0);
  EXPECT_EQ(after.at("pixconv_cache_budget_bytes{cache=\"tilecache\"}"),
            static_cast<double>(converter::kDefaultTileCacheBytes));
  // Nothing stays held in decoding memory once the requests have finished.
  EXPECT_EQ(after.at("pixconv_decode_memory_bytes{state=\"in_use\"}"), 0);
  // 64 MiB from decodememory=64: 64 x 1048576 = 67108864 bytes.
  EXPECT_EQ(after.at("pixconv_decode_memory_bytes{state=\"budget\"}"), 64.0 * (1 << 20));

  // A lower budget evicts the three images kept.
  converter::SetTileCacheBudget(0);
  // Read while the budget is still zero, before the default returns for later tests.
  const std::map<std::string, double> emptied = Samples();
  converter::SetTileCacheBudget(converter::kDefaultTileCacheBytes);
  // Three, matching the tile cache's three misses: each miss kept one image.
  EXPECT_EQ(emptied.at("pixconv_cache_evictions_total{cache=\"tilecache\"}") -
                after.at("pixconv_cache_evictions_total{cache=\"tilecache\"}"),
            3);
  EXPECT_EQ(emptied.at("pixconv_cache_bytes{cache=\"tilecache\"}"), 0);
}

}  // namespace
}  // namespace lumo::testing
