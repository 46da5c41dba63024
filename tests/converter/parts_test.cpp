// The converter's pieces by themselves: the page plan, HTTP caching and the file kinds.
// The confinement to the image roots is platform/'s (tests/platform/confine_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "converter/decode/file_kind.h"
#include "converter/render/render.h"
#include "converter/services/http_cache.h"

namespace lumo::converter {
namespace {

TiffPageInfo PageOf(std::uint32_t width, std::uint32_t height, double x_dpi, double y_dpi,
                    std::uint16_t bits = 1) {
  TiffPageInfo page;
  page.width = width;
  page.height = height;
  page.x_resolution = x_dpi;
  page.y_resolution = y_dpi;
  page.bits_per_sample = bits;
  page.photometric = 0;
  return page;
}

TEST(ConverterPlan, SquarePixelsAndWidth) {
  RenderPlan plan = PlanRender(PageOf(1728, 2200, 200, 200), 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2200u);
  EXPECT_FALSE(plan.Scaled());
  EXPECT_TRUE(plan.bilevel);

  plan = PlanRender(PageOf(1728, 1100, 204, 98), 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2290u);
  EXPECT_TRUE(plan.Scaled());

  plan = PlanRender(PageOf(1000, 500, 100, 200), 0);  // finer vertically: wider
  EXPECT_EQ(plan.out_width, 2000u);
  EXPECT_EQ(plan.out_height, 500u);

  plan = PlanRender(PageOf(1728, 1100, 204, 98), 120);
  EXPECT_EQ(plan.out_width, 120u);
  EXPECT_EQ(plan.out_height, 159u);  // 2290 * 120 / 1728 = 159.03

  plan = PlanRender(PageOf(100, 1000, 0, 0), 120);  // no resolution: square; never wider
  EXPECT_EQ(plan.out_width, 100u);
  EXPECT_EQ(plan.out_height, 1000u);

  plan = PlanRender(PageOf(1000, 1, 0, 0), 10);  // at least one row
  EXPECT_EQ(plan.out_height, 1u);

  EXPECT_FALSE(PlanRender(PageOf(10000, 10000, 0, 0), 0).too_large);
  EXPECT_TRUE(PlanRender(PageOf(10000, 10001, 0, 0), 0).too_large);
  EXPECT_TRUE(PlanRender(PageOf(8000, 8000, 400, 100), 0).too_large);
  EXPECT_FALSE(PlanRender(PageOf(8000, 8000, 400, 100), 100).too_large);
  EXPECT_TRUE(PlanRender(PageOf(0, 10, 0, 0), 0).too_large);
  EXPECT_FALSE(PlanRender(PageOf(10, 10, 0, 0, 8), 0).bilevel);
}

TEST(ConverterPlan, OrientationTurnsTheWidthAndTheStretch) {
  // A fax page stored on its side (rows are the shown columns): 204 dpi across the
  // stored rows, 98 along; shown 2290 wide once its pixels are square.
  TiffPageInfo page = PageOf(1728, 1100, 204, 98);
  page.orientation = 6;
  RenderPlan plan = PlanRender(page, 0);
  EXPECT_EQ(plan.scaled_width, 1728u);
  EXPECT_EQ(plan.scaled_height, 2290u);
  EXPECT_EQ(plan.out_width, 2290u);
  EXPECT_EQ(plan.out_height, 1728u);
  EXPECT_NEAR(plan.pixels_per_mm, 204 / 25.4, 1e-9);
  // width applies to the page as shown: 2290 -> 229 across, 1728 -> 173 down.
  plan = PlanRender(page, 229);
  EXPECT_EQ(plan.out_width, 229u);
  EXPECT_EQ(plan.out_height, 173u);
  EXPECT_EQ(plan.scaled_width, 173u);
  EXPECT_EQ(plan.scaled_height, 229u);
  EXPECT_NEAR(plan.pixels_per_mm, 20.4 / 25.4, 1e-9);
  page.orientation = 3;  // upside down: nothing swaps
  plan = PlanRender(page, 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2290u);
}

TEST(ConverterPlan, HugePagesOnlyAsThumbnailsThroughTheOwnPath) {
  // A 1200-dpi letter page: 134 million pixels.
  const TiffPageInfo letter = PageOf(10200, 13200, 1200, 1200);
  EXPECT_TRUE(PlanRender(letter, 0).too_large);
  EXPECT_FALSE(PlanRender(letter, 4096).too_large);
  RenderPlan plan = PlanRender(letter, 300);
  EXPECT_FALSE(plan.too_large);
  EXPECT_TRUE(plan.own_path);
  EXPECT_EQ(plan.hshrink, 34u);  // 10200 / 300
  EXPECT_EQ(plan.vshrink, 34u);  // 13200 / 388
  EXPECT_EQ(plan.out_height, 388u);
  // Past a billion stored pixels, or in a layout only libvips reads: refused.
  EXPECT_TRUE(PlanRender(PageOf(40000, 25001, 0, 0), 100).too_large);
  TiffPageInfo jpeg = letter;
  jpeg.bits_per_sample = 8;
  jpeg.samples_per_pixel = 3;
  jpeg.photometric = 6;  // YCbCr
  jpeg.compression = 7;  // JPEG
  EXPECT_TRUE(PlanRender(jpeg, 300).too_large);
  jpeg.width = 10000;
  jpeg.height = 10000;
  EXPECT_FALSE(PlanRender(jpeg, 300).own_path);
}

TEST(ConverterPlan, TheOwnPathTakesTheLayoutsLibvipsGetsWrong) {
  struct Case {
    const char* name;
    std::uint16_t bits, samples, photometric, format;
    bool icc;
    bool own;
  } cases[] = {
      {"bilevel", 1, 1, 0, 1, false, true},       {"4-bit RGB", 4, 3, 2, 1, false, true},
      {"2-bit gray", 2, 1, 1, 1, false, true},    {"4-bit palette", 4, 1, 3, 1, false, true},
      {"float RGB", 32, 3, 2, 3, false, true},    {"CMYK", 8, 4, 5, 1, false, true},
      {"CMYK with a profile", 8, 4, 5, 1, true, false}, {"8-bit RGB", 8, 3, 2, 1, false, false},
      {"16-bit gray", 16, 1, 1, 1, false, false}, {"8-bit palette", 8, 1, 3, 1, false, false},
      {"YCbCr", 8, 3, 6, 1, false, false},       {"signed 4-bit", 4, 1, 1, 2, false, false},
  };
  for (const Case& c : cases) {
    TiffPageInfo page = PageOf(100, 100, 0, 0, c.bits);
    page.samples_per_pixel = c.samples;
    page.photometric = c.photometric;
    page.sample_format = c.format;
    page.has_icc_profile = c.icc;
    EXPECT_EQ(PlanRender(page, 0).own_path, c.own) << c.name;
  }
}

TEST(ConverterHttpCache, Conditions) {
  EXPECT_TRUE(ETagListMatches("\"a\"", "\"a\""));
  EXPECT_TRUE(ETagListMatches("\"b\", W/\"a\"", "\"a\""));
  EXPECT_TRUE(ETagListMatches(" * ", "\"a\""));
  EXPECT_FALSE(ETagListMatches("\"ab\"", "\"a\""));
  EXPECT_FALSE(ETagListMatches("a", "\"a\""));
  const std::time_t modified = 784111777;
  EXPECT_TRUE(NotModified("", "Sun, 06 Nov 1994 08:49:37 GMT", "\"a\"", modified));
  EXPECT_TRUE(NotModified("", "Sun, 06 Nov 1994 08:49:38 GMT", "\"a\"", modified));
  EXPECT_FALSE(NotModified("", "Sun, 06 Nov 1994 08:49:36 GMT", "\"a\"", modified));
  EXPECT_FALSE(NotModified("", "garbage", "\"a\"", modified));
  EXPECT_FALSE(NotModified("\"b\"", "Sun, 06 Nov 1994 08:49:37 GMT", "\"a\"", modified));
  EXPECT_FALSE(NotModified("", "", "\"a\"", modified));
}

TEST(ConverterHttpCache, TagsFollowTheFileIdentityPageAndWidth) {
  struct stat file {};
  file.st_dev = 1;
  file.st_ino = 2;
  file.st_size = 3;
  file.st_ctim.tv_sec = 4;
  file.st_ctim.tv_nsec = 5;
  const std::string tag = MakeETag(file, 0, 0);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_NE(MakeETag(file, 1, 0), tag);
  EXPECT_NE(MakeETag(file, 0, 120), tag);
  for (auto change : {&stat::st_ino, &stat::st_dev}) {
    struct stat other = file;
    ++(other.*change);
    EXPECT_NE(MakeETag(other, 0, 0), tag);
  }
  struct stat other = file;
  other.st_size = 4;
  EXPECT_NE(MakeETag(other, 0, 0), tag);
  other = file;
  other.st_ctim.tv_nsec = 6;
  EXPECT_NE(MakeETag(other, 0, 0), tag);
}

TEST(ConverterFileKind, FromTheFirstBytes) {
  using namespace std::string_view_literals;
  EXPECT_EQ(SniffFileKind("II*\0\x08\0\0\0"sv), FileKind::kTiff);
  EXPECT_EQ(SniffFileKind("MM\0*\0\0\0\x08"sv), FileKind::kTiff);
  EXPECT_EQ(SniffFileKind("II+\0\x08\0\0\0"sv), FileKind::kTiff);
  EXPECT_EQ(SniffFileKind("\xFF\xD8\xFF\xE0"sv), FileKind::kJpeg);
  EXPECT_EQ(SniffFileKind("\x89PNG\r\n\x1A\n"sv), FileKind::kPng);
  EXPECT_EQ(SniffFileKind("GIF87a"sv), FileKind::kGif);
  EXPECT_EQ(SniffFileKind("GIF89a"sv), FileKind::kGif);
  EXPECT_EQ(SniffFileKind("BM"sv), FileKind::kOther);
  EXPECT_EQ(SniffFileKind(""sv), FileKind::kOther);
  EXPECT_EQ(SniffFileKind("II*"sv), FileKind::kOther);
  EXPECT_EQ(PassThroughContentType(FileKind::kGif), "image/gif");
  EXPECT_EQ(PassThroughContentType(FileKind::kTiff), "");
}

}  // namespace
}  // namespace lumo::converter
