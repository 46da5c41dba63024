// The TIFF facts cache in front of GetImageInfo, with the counting test library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "imagelib/image_info_cache.h"
#include "platform/file_stamp.h"
#include "tests/imagelib/bridge_fixture.h"
#include "util/clock.h"

namespace lumo::testing {
namespace {

Info Cached(const std::string& file) {
  Info info;
  const StatusOr<ImageFacts> facts = CachedImageInfo(file, 0);
  info.ok = facts.ok();
  if (facts.ok()) {
    info.first = facts->first;
    info.second = facts->second;
    info.compression = facts->compression;
    info.pages = facts->pages;
    info.extra = facts->extra;
  }
  return info;
}

TEST_F(BridgeTest, FactsCacheKeepsSuccessesUntilTheFileOrTheLibraryChanges) {
  Install(LUMO_FAKE_GETINFO);
  const std::string good = dir_ / "good.tif", failing = dir_ / "failing.tif";
  WriteFile(good, FakeAnswer("result=0 first=5 second=6 code=5 pages=3 extra=1"));
  WriteFile(failing, FakeAnswer("result=-1 pages=3"));
  // Read right after they were written: asked every time.
  Cached(good);
  EXPECT_EQ(Cached(good).pages, 3);
  EXPECT_EQ(Calls(), 2);

  FakeClock later;  // the files left alone past the stamps' granularity
  later.Advance(2 * kTimestampGranularityNs);
  Cached(good);
  const Info kept = Cached(good);
  EXPECT_EQ(Calls(), 3) << "facts of a settled file are asked once";
  EXPECT_TRUE(kept.ok);
  EXPECT_EQ(kept.first, 5);
  EXPECT_EQ(kept.second, 6);
  EXPECT_EQ(kept.compression, "LZW");
  EXPECT_EQ(kept.pages, 3);
  EXPECT_EQ(kept.extra, 1);
  EXPECT_FALSE(Cached(failing).ok);
  EXPECT_FALSE(Cached(failing).ok);
  EXPECT_EQ(Calls(), 5) << "a failure is never kept";

  WriteFile(good, FakeAnswer("result=0 first=5 second=6 code=5 pages=4 extra=1"));  // same size
  EXPECT_EQ(Cached(good).pages, 4);
  EXPECT_EQ(Calls(), 6);
  ASSERT_EQ(chmod(good.c_str(), 0600), 0);  // touched: only its change time moves
  Cached(good);
  EXPECT_EQ(Calls(), 7);

  // The kept facts never hide a library that is gone.
  ImageLibraryShutDown();
  std::filesystem::remove(installed_);
  EXPECT_THROW(Cached(good), ErrorInvalid);
}

}  // namespace
}  // namespace lumo::testing
