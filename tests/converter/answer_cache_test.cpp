// The image service's kept images (the tile cache) through the converter's entry point.
// An image answered while no page can be decoded (the decoded-page cache and the
// decoding memory at 0) can only come from the tile cache: a repeat of a settled file's
// image is, as the same answer; an image of a file changed in any way the stamp sees, of
// a file read right after its change or with the cache off is refused instead.
#include <sys/stat.h>
#include <sys/time.h>

#include <functional>

#include "converter/pages/decode_memory.h"
#include "converter/pages/page_cache.h"
#include "converter/services/answer_cache.h"
#include "converter/services/iiif_identifier.h"
#include "tests/converter/converter_fixture.h"
#include "util/clock.h"

namespace lumo::testing {
namespace {

constexpr char kFull[] = "full/max/0/default.png";

class TileCache : public Converter {
 protected:
  // An image of page 0 of a file in the images folder.
  static Answer Ask(const std::string& file, const std::string& image = kFull) {
    const std::string id = converter::FormatPageIdentifier({0, file, 0, ""});
    return Call({.path_info = "/iiif/3/" + id + "/" + image,
                 .variables = {{"SERVER_PORT", "8080"},
                               {"HTTP_HOST", "viewer.example:8080"},
                               {"URL", "/scripts/pixconv.dll"}}});
  }

  // The same while no page can be decoded: 200 only from the tile cache, 413 otherwise.
  static Answer AskWithoutDecoding(const std::string& file, const std::string& image = kFull) {
    converter::SetDecodedPagesBudget(0);
    converter::SetDecodeMemoryBudget(0);
    Answer answer = Ask(file, image);
    converter::SetDecodedPagesBudget(converter::kDefaultDecodedPagesBytes);
    converter::SetDecodeMemoryBudget(converter::kDefaultDecodeMemoryBytes);
    return answer;
  }
};

TEST_F(TileCache, ARepeatIsTheKeptAnswerUntilTheFileChanges) {
  const std::string path = Image("t.tif");
  WriteTiff(path, {Page(64, 48, 8, kTiffNone, TiffPattern::kGradient)});
  ASSERT_EQ(Ask("t.tif").status, 200);
  EXPECT_EQ(AskWithoutDecoding("t.tif").status, 413) << "read right after its change: not kept";

  FakeClock later;  // the file left alone past the stamps' granularity
  later.Advance(2 * kTimestampGranularityNs);
  const Answer made = Ask("t.tif");
  ASSERT_EQ(made.status, 200) << made.body;
  const Answer kept = AskWithoutDecoding("t.tif");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.body, made.body);
  for (const char* header : {"Content-Type", "Content-Length", "ETag", "Last-Modified", "Link",
                             "Cache-Control"}) {
    EXPECT_EQ(kept.Header(header), made.Header(header)) << header;
  }
  EXPECT_EQ(AskWithoutDecoding("t.tif", "full/max/90/default.png").status, 413)
      << "another image of the page is made, not found";

  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const struct timeval same_time[2] = {{before.st_mtim.tv_sec, 0}, {before.st_mtim.tv_sec, 0}};
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"rewritten with the same size and time",
       [&] {
         WriteTiff(path, {Page(64, 48, 8, kTiffNone, TiffPattern::kChecker)});
         ASSERT_EQ(utimes(path.c_str(), same_time), 0);
       }},
      {"touched", [&] { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }},
      {"replaced",
       [&] {
         WriteTiff(Image("new.tif"), {Page(64, 48, 8, kTiffNone, TiffPattern::kStripes)});
         ASSERT_EQ(rename(Image("new.tif").c_str(), path.c_str()), 0);
       }},
  };
  for (const Change& change : changes) {
    change.apply();
    EXPECT_EQ(AskWithoutDecoding("t.tif").status, 413) << change.what;
    const Answer fresh = Ask("t.tif");
    ASSERT_EQ(fresh.status, 200) << change.what << ": " << fresh.body;
    EXPECT_TRUE(DecodePng(fresh.body).pixels.samples == ReadTiffDirectory(path, 0).samples)
        << change.what;
  }
}

TEST_F(TileCache, TurnedOffInTheSettingsItKeepsNothing) {
  Configure("getsource=" + Images() + "/\r\ntilecache=0\r\n");
  WriteTiff(Image("off.tif"), {Page(64, 48, 8, kTiffNone, TiffPattern::kGradient)});
  FakeClock later;
  later.Advance(2 * kTimestampGranularityNs);
  ASSERT_EQ(Ask("off.tif").status, 200);
  EXPECT_EQ(AskWithoutDecoding("off.tif").status, 413);
  Configure("getsource=" + Images() + "/\r\n");
  EXPECT_EQ(converter::TileCacheBudget(), converter::kDefaultTileCacheBytes);
}

TEST(TileCacheBudget, AnImageOverAQuarterOfTheBudgetIsNotKept) {
  converter::SetTileCacheBudget(4000);
  const FileStamp settled{1, 2, 3, 4, 5};
  converter::PictureReply reply;
  reply.content_type = "image/png";  // charged too, with the request: 10 bytes
  struct Case {
    const char* canonical;
    std::size_t body_bytes;
    bool kept;
  } cases[] = {{"a", 990, true}, {"b", 991, false}};
  for (const Case& c : cases) {
    reply.body.assign(c.body_bytes, 'x');
    converter::KeepAnswer({settled, 0, c.canonical}, WallClockNs(), reply);
    converter::PictureReply found;
    EXPECT_EQ(converter::FillKeptAnswer({settled, 0, c.canonical}, found), c.kept) << c.canonical;
  }
  converter::SetTileCacheBudget(converter::kDefaultTileCacheBytes);
}

}  // namespace
}  // namespace lumo::testing
