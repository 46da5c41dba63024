// The converter's pieces by themselves: the page plan, HTTP caching, the file kinds and
// the decoding steps below the rendering (page list, sample layout, own path).
// The confinement to the image roots is platform/'s (tests/platform/confine_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "converter/decode/file_kind.h"
#include "converter/decode/own_decode.h"
#include "converter/decode/sample_layout.h"
#include "converter/decode/tiff_handle.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "converter/services/http_cache.h"
#include "tests/converter/picture_check.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"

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

// 200 x 200 dpi: the pixels are already square and no width is asked, so the page stays at its
// stored size.
TEST(ConverterPlan, SquarePixelsAndWidth) {
  RenderPlan plan = PlanRender(PageOf(1728, 2200, 200, 200), 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2200u);
  EXPECT_FALSE(plan.Scaled());
  EXPECT_TRUE(plan.bilevel);

  // Fax resolution 204 x 98: the width stays and the height stretches, 1100 x 204 / 98 = 2289.8,
  // rounded to 2290.
  plan = PlanRender(PageOf(1728, 1100, 204, 98), 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2290u);
  EXPECT_TRUE(plan.Scaled());

  // The finer axis sets the scale: 1000 x 200 / 100 = 2000 across, with the height unchanged.
  plan = PlanRender(PageOf(1000, 500, 100, 200), 0);  // finer vertically: wider
  EXPECT_EQ(plan.out_width, 2000u);
  EXPECT_EQ(plan.out_height, 500u);

  plan = PlanRender(PageOf(1728, 1100, 204, 98), 120);
  EXPECT_EQ(plan.out_width, 120u);
  EXPECT_EQ(plan.out_height, 159u);  // 2290 * 120 / 1728 = 159.03

  // A requested width of 120 above the page's 100 does not enlarge it.
  plan = PlanRender(PageOf(100, 1000, 0, 0), 120);  // no resolution: square; never wider
  EXPECT_EQ(plan.out_width, 100u);
  EXPECT_EQ(plan.out_height, 1000u);

  // 1 x 10 / 1000 = 0.01 rows, rounded up to one.
  plan = PlanRender(PageOf(1000, 1, 0, 0), 10);  // at least one row
  EXPECT_EQ(plan.out_height, 1u);

  // 10000 x 10000 = 100,000,000 output pixels passes; one more row (100,010,000) is refused.
  EXPECT_FALSE(PlanRender(PageOf(10000, 10000, 0, 0), 0).too_large);
  EXPECT_TRUE(PlanRender(PageOf(10000, 10001, 0, 0), 0).too_large);
  // The 4x vertical stretch makes an 8000 x 32000 page, too many pixels at full size; at width 100
  // the output is only 100 x 400.
  EXPECT_TRUE(PlanRender(PageOf(8000, 8000, 400, 100), 0).too_large);
  EXPECT_FALSE(PlanRender(PageOf(8000, 8000, 400, 100), 100).too_large);
  // A page with no width is refused.
  EXPECT_TRUE(PlanRender(PageOf(0, 10, 0, 0), 0).too_large);
  EXPECT_FALSE(PlanRender(PageOf(10, 10, 0, 0, 8), 0).bilevel);
}

TEST(ConverterPlan, OrientationTurnsTheWidthAndTheStretch) {
  // A fax page stored on its side (rows are the shown columns): 204 dpi across the
  // stored rows, 98 along; shown 2290 wide once its pixels are square.
  TiffPageInfo page = PageOf(1728, 1100, 204, 98);
  page.orientation = 6;
  RenderPlan plan = PlanRender(page, 0);
  // The scaled sizes are the stored page after the stretch; the out sizes are the page as shown,
  // swapped for this orientation.
  EXPECT_EQ(plan.scaled_width, 1728u);
  EXPECT_EQ(plan.scaled_height, 2290u);
  EXPECT_EQ(plan.out_width, 2290u);
  EXPECT_EQ(plan.out_height, 1728u);
  // The scale follows the finer of the two resolutions, 204 dpi.
  EXPECT_NEAR(plan.pixels_per_mm, 204 / 25.4, 1e-9);
  // width applies to the page as shown: 2290 -> 229 across, 1728 -> 173 down.
  plan = PlanRender(page, 229);
  EXPECT_EQ(plan.out_width, 229u);
  EXPECT_EQ(plan.out_height, 173u);
  EXPECT_EQ(plan.scaled_width, 173u);
  EXPECT_EQ(plan.scaled_height, 229u);
  // A tenth of the size, so a tenth of the 204 dpi: 20.4 dpi.
  EXPECT_NEAR(plan.pixels_per_mm, 20.4 / 25.4, 1e-9);
  page.orientation = 3;  // upside down: nothing swaps
  plan = PlanRender(page, 0);
  EXPECT_EQ(plan.out_width, 1728u);
  EXPECT_EQ(plan.out_height, 2290u);
}

TEST(ConverterPlan, HugePagesOnlyAsThumbnailsThroughTheOwnPath) {
  // A 1200-dpi letter page: 134 million pixels.
  const TiffPageInfo letter = PageOf(10200, 13200, 1200, 1200);
  // 10200 x 13200 = 134,640,000 pixels exceeds the full-size limit, while a 4096-wide thumbnail
  // passes.
  EXPECT_TRUE(PlanRender(letter, 0).too_large);
  EXPECT_FALSE(PlanRender(letter, 4096).too_large);
  RenderPlan plan = PlanRender(letter, 300);
  EXPECT_FALSE(plan.too_large);
  EXPECT_TRUE(plan.own_path);
  EXPECT_EQ(plan.hshrink, 34u);  // 10200 / 300
  EXPECT_EQ(plan.vshrink, 34u);  // 13200 / 388
  // 13200 x 300 / 10200 = 388.2, rounded to 388.
  EXPECT_EQ(plan.out_height, 388u);
  // Past a billion stored pixels, or in a layout only libvips reads: refused.
  EXPECT_TRUE(PlanRender(PageOf(40000, 25001, 0, 0), 100).too_large);
  TiffPageInfo jpeg = letter;
  jpeg.bits_per_sample = 8;
  jpeg.samples_per_pixel = 3;
  jpeg.photometric = 6;  // YCbCr
  jpeg.compression = 7;  // JPEG
  // At letter size this layout is too large for libvips and outside the own path, so it is
  // refused.
  EXPECT_TRUE(PlanRender(jpeg, 300).too_large);
  // 10000 x 10000 = 100,000,000 pixels fits libvips' limit, so the page is planned without the own
  // path.
  jpeg.width = 10000;
  jpeg.height = 10000;
  EXPECT_FALSE(PlanRender(jpeg, 300).own_path);
}

// The memory a decoding plans for: a page's side over a million pixels is refused
// whatever its area; a bilevel page reduced from its packed bits needs no row of 8-bit
// pixels; a whole page for the image service is reduced until it fits both budgets.
TEST(ConverterPlan, DecodingsPlanTheirMemory) {
  // A side over a million pixels is refused even though the area is small.
  EXPECT_TRUE(PlanRender(PageOf(1'000'000'000, 1, 0, 0), 100).too_large);
  EXPECT_TRUE(PlanRender(PageOf(1, 1'000'001, 0, 0), 1).too_large);

  TiffPageInfo fax = PageOf(1'000'000, 1000, 0, 0);
  // 1,000,000 one-bit pixels packed into 125,000 bytes: one row per strip.
  fax.block_bytes = 125'000;  // a strip of one row
  const RenderPlan thumbnail = PlanRender(fax, 100);
  ASSERT_FALSE(thumbnail.too_large);
  // Two strips, the unpacked row, 100 sums of 4 bytes, a 100 x 1 picture and its PNG.
  EXPECT_EQ(PlannedBytes(thumbnail, DecodeOutput::kEncoded),
            2 * 125'000u + 1'000'000u + 400u + 100u + 2 * 100u);

  const std::uint64_t mib = 1u << 20;
  // Both budgets at 64 MiB; the plan must shrink until its pixels and its whole working memory
  // fit.
  const RenderPlan whole = PlanWholePage(fax, 64 * mib, 64 * mib);
  ASSERT_FALSE(whole.too_large);
  EXPECT_LE(PixelBytes(whole), 64 * mib);
  EXPECT_LE(PlannedBytes(whole, DecodeOutput::kPixels), 64 * mib);
  // With 128 MiB budgets the plan goes past 64 MiB, so the reduction follows the budget rather
  // than a fixed size.
  EXPECT_GT(PlannedBytes(PlanWholePage(fax, 128 * mib, 128 * mib), DecodeOutput::kPixels), 64 * mib);
  // No reduction fits 1000 bytes, so the page is refused.
  EXPECT_TRUE(PlanWholePage(fax, 1000, 1000).too_large);
}

TEST(ConverterPlan, TheOwnPathTakesTheLayoutsLibvipsGetsWrong) {
  // Fields follow the order of each row: bits per sample, samples per pixel, photometric, sample
  // format, ICC profile present, expected own path.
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
  const struct {
    const char* header;
    const char* tag;
    bool match;
  } lists[] = {
      {"\"a\"", "\"a\"", true},
      {"\"b\", W/\"a\"", "\"a\"", true},
      {" * ", "\"a\"", true},
      {"\"ab\"", "\"a\"", false},
      {"a", "\"a\"", false},
      // Quoted tags may hold commas, as clients send older tags back.
      {"\"x,y\"", "\"x,y\"", true},
      {"\"p\" , W/\"x,y\",\"q\"", "\"x,y\"", true},
      {"\"x\", \"y\"", "\"x,y\"", false},
      {"junk, \"x,y\"", "\"x,y\"", true},
      {"X/\"x,y\"", "\"x,y\"", false},
      {"\"x,y", "\"x,y\"", false},
  };
  // A weak tag W/"a" matches the strong "a"; * matches any tag; an unquoted or longer tag does not
  // match; and a list entry broken off before its closing quote matches nothing.
  for (const auto& c : lists) EXPECT_EQ(ETagListMatches(c.header, c.tag), c.match) << c.header;
  const std::time_t modified = 784111777;
  // NotModified's arguments here are the If-None-Match list, the If-Modified-Since date, the
  // current tag and the file's time; the three dates a second apart show the cut: the two later
  // ones pass and the earliest fails.
  EXPECT_TRUE(NotModified("", "Sun, 06 Nov 1994 08:49:37 GMT", "\"a\"", modified));
  EXPECT_TRUE(NotModified("", "Sun, 06 Nov 1994 08:49:38 GMT", "\"a\"", modified));
  EXPECT_FALSE(NotModified("", "Sun, 06 Nov 1994 08:49:36 GMT", "\"a\"", modified));
  // An unparseable date never counts as not modified.
  EXPECT_FALSE(NotModified("", "garbage", "\"a\"", modified));
  // A tag list that is present but not matching decides the answer even though the date alone
  // would pass.
  EXPECT_FALSE(NotModified("\"b\"", "Sun, 06 Nov 1994 08:49:37 GMT", "\"a\"", modified));
  // With neither header sent the response is always full.
  EXPECT_FALSE(NotModified("", "", "\"a\"", modified));
}

TEST(ConverterHttpCache, TagsFollowTheFileIdentityAndTheVariantAndShowNeither) {
  struct stat file {};
  file.st_dev = 0x801;
  file.st_ino = 0x123456;
  file.st_size = 3;
  file.st_ctim.tv_sec = 4;
  file.st_ctim.tv_nsec = 5;
  const std::string tag = MakeETag(file, "0/0,0,512,512/max/0/default.jpg");
  // 32 hex digits between two quotes.
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // The first character that is not a hex digit after the opening quote must be the closing quote
  // at 33.
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 33u) << tag;
  // The tag hashes the identity rather than printing it, so the inode's digits must not appear.
  EXPECT_EQ(tag.find("123456"), std::string::npos) << "the inode shows: " << tag;
  EXPECT_EQ(MakeETag(file, "0/0,0,512,512/max/0/default.jpg"), tag);
  EXPECT_NE(MakeETag(file, "1/0,0,512,512/max/0/default.jpg"), tag);
  EXPECT_NE(MakeETag(file, "0/0,0,512,256/max/0/default.jpg"), tag);
  // Pointers to members bump first the inode, then the device, each on a fresh copy.
  for (auto change : {&stat::st_ino, &stat::st_dev}) {
    struct stat other = file;
    ++(other.*change);
    EXPECT_NE(MakeETag(other, "0/0,0,512,512/max/0/default.jpg"), tag);
  }
  struct stat other = file;
  other.st_size = 4;
  EXPECT_NE(MakeETag(other, "0/0,0,512,512/max/0/default.jpg"), tag);
  other = file;
  // A change of one nanosecond in ctime alone must change the tag.
  other.st_ctim.tv_nsec = 6;
  EXPECT_NE(MakeETag(other, "0/0,0,512,512/max/0/default.jpg"), tag);
}

TEST(ConverterFileKind, FromTheFirstBytes) {
  using namespace std::string_view_literals;
  EXPECT_EQ(SniffFileKind("II*\0\x08\0\0\0"sv), FileKind::kTiff);
  EXPECT_EQ(SniffFileKind("MM\0*\0\0\0\x08"sv), FileKind::kTiff);
  // Both byte orders and a third TIFF signature count as TIFF.
  EXPECT_EQ(SniffFileKind("II+\0\x08\0\0\0"sv), FileKind::kTiff);
  EXPECT_EQ(SniffFileKind("\xFF\xD8\xFF\xE0"sv), FileKind::kJpeg);
  EXPECT_EQ(SniffFileKind("\x89PNG\r\n\x1A\n"sv), FileKind::kPng);
  EXPECT_EQ(SniffFileKind("GIF87a"sv), FileKind::kGif);
  EXPECT_EQ(SniffFileKind("GIF89a"sv), FileKind::kGif);
  EXPECT_EQ(SniffFileKind("BM"sv), FileKind::kOther);
  EXPECT_EQ(SniffFileKind(""sv), FileKind::kOther);
  // Three bytes of a TIFF header are too few to be recognised.
  EXPECT_EQ(SniffFileKind("II*"sv), FileKind::kOther);
  EXPECT_EQ(PassThroughContentType(FileKind::kGif), "image/gif");
  EXPECT_EQ(PassThroughContentType(FileKind::kTiff), "image/tiff");  // original=1
}

// A file open for reading for the length of a test.
using lumo::testing::ReadOnlyFile;

// Builds a page for the test TIFF writer; unset fields keep the writer's defaults.
lumo::testing::TiffPage WrittenPage(std::uint32_t width, std::uint32_t height,
                                    std::uint16_t compression, std::uint16_t bits) {
  lumo::testing::TiffPage page;
  page.width = width;
  page.height = height;
  page.compression = compression;
  page.bits = bits;
  return page;
}

// The file holds three directories, the middle one a reduced-resolution page.
TEST(ConverterDecode, PageListCountsFullPagesAndFailsOnUnreadableFiles) {
  const lumo::testing::TempDir dir;
  lumo::testing::TiffPage reduced = WrittenPage(32, 24, lumo::testing::kTiffNone, 8);
  reduced.reduced_resolution = true;
  const std::string mixed = dir / "mixed.tif";
  lumo::testing::WriteTiff(mixed, {WrittenPage(64, 48, lumo::testing::kTiffNone, 8), reduced,
                                   WrittenPage(40, 30, lumo::testing::kTiffCcittG4, 1)});
  {
    const ReadOnlyFile file(mixed);
    // Works on an open descriptor, not on a path.
    const StatusOr<std::vector<TiffPageInfo>> pages = ListTiffPages(file.fd());
    ASSERT_TRUE(pages.ok()) << pages.status().message();
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].directory, 0);
    EXPECT_EQ((*pages)[0].width, 64u);
    EXPECT_FALSE((*pages)[0].Bilevel());
    // The page keeps its directory number 2, so a decoder can find it even though the list holds
    // only two entries.
    EXPECT_EQ((*pages)[1].directory, 2);  // the reduced page is skipped, not counted
    EXPECT_EQ((*pages)[1].height, 30u);
    EXPECT_TRUE((*pages)[1].Bilevel());
    // The descriptor's offset is left alone.
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 0);
  }
  {
    // A clean chain of reduced pages only: readable, no full page.
    const std::string only_reduced = dir / "only_reduced.tif";
    lumo::testing::WriteTiff(only_reduced, {reduced});
    const ReadOnlyFile file(only_reduced);
    const StatusOr<std::vector<TiffPageInfo>> pages = ListTiffPages(file.fd());
    ASSERT_TRUE(pages.ok()) << pages.status().message();
    EXPECT_TRUE(pages->empty());
  }
  // A text file, a header pointing to a bogus directory and an empty file must each fail with a
  // message.
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"text.tif", "not a picture at all"},
           {"bad_ifd.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8) + "garbage"},
           {"empty.tif", ""}}) {
    SCOPED_TRACE(name);
    const ReadOnlyFile file(dir.Write(name, content));
    const StatusOr<std::vector<TiffPageInfo>> pages = ListTiffPages(file.fd());
    ASSERT_FALSE(pages.ok());
    EXPECT_FALSE(pages.status().message().empty());
    const StatusOr<std::unique_ptr<TiffHandle>> handle = TiffHandle::Open(file.fd());
    ASSERT_FALSE(handle.ok());
    // Listing pages and opening a handle must report the same failure text.
    EXPECT_EQ(handle.status().message(), pages.status().message());
  }
}

TEST(ConverterDecode, SampleLayoutOfReadableAndRefusedPages) {
  const lumo::testing::TempDir dir;
  const std::string path = dir / "rgb.tif";
  // 24 bits in all, read back as three 8-bit colour samples.
  lumo::testing::WriteTiff(path, {WrittenPage(16, 8, lumo::testing::kTiffLzw, 24)});
  const ReadOnlyFile file(path);
  StatusOr<std::vector<TiffPageInfo>> pages = ListTiffPages(file.fd());
  ASSERT_TRUE(pages.ok() && pages->size() == 1u);
  StatusOr<std::unique_ptr<TiffHandle>> handle = TiffHandle::Open(file.fd());
  ASSERT_TRUE(handle.ok()) << handle.status().message();
  ASSERT_NE(handle->get(), nullptr);
  TIFF* tif = (*handle)->get();

  const StatusOr<SampleLayout> layout = MakeSampleLayout(tif, (*pages)[0]);
  ASSERT_TRUE(layout.ok()) << layout.status().message();
  EXPECT_EQ(layout->colour_samples, 3);
  EXPECT_EQ(layout->out_bands, 3);
  EXPECT_FALSE(layout->alpha);
  // One entry per 8-bit sample value; the top value maps to 255.
  ASSERT_EQ(layout->scale.size(), 256u);
  EXPECT_EQ(layout->scale[255], 255);

  // Identical page data relabelled as JPEG; the layout is refused on the page info alone.
  TiffPageInfo jpeg = (*pages)[0];
  jpeg.compression = COMPRESSION_JPEG;
  const StatusOr<SampleLayout> refused = MakeSampleLayout(tif, jpeg);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "a sample layout the converter does not read");

  // A palette page whose directory holds no colour map.
  TiffPageInfo palette = (*pages)[0];
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.samples_per_pixel = 1;
  const StatusOr<SampleLayout> no_map = MakeSampleLayout(tif, palette);
  ASSERT_FALSE(no_map.ok());
  EXPECT_EQ(no_map.status().message(), "a palette page without a colour map");
}

TEST(ConverterDecode, OwnPathPicturesWholeAndReducedAndItsFailures) {
  const lumo::testing::TempDir dir;
  const std::string path = dir / "gray.tif";
  lumo::testing::WriteTiff(path, {WrittenPage(64, 48, lumo::testing::kTiffLzw, 8)});
  const lumo::testing::Pixels reference = lumo::testing::ReadTiffDirectory(path, 0);
  ASSERT_EQ(reference.bands, 1);
  const ReadOnlyFile file(path);
  const StatusOr<std::vector<TiffPageInfo>> pages = ListTiffPages(file.fd());
  ASSERT_TRUE(pages.ok() && pages->size() == 1u);
  const TiffPageInfo& page = (*pages)[0];

  {
    // Shrink factors of 1 x 1 give the full page, pixel for pixel equal to the reference reader.
    const StatusOr<OwnPicture> whole = DecodeWithOwnPath(file.fd(), page, 1, 1);
    ASSERT_TRUE(whole.ok()) << whole.status().message();
    EXPECT_EQ(whole->width, 64u);
    EXPECT_EQ(whole->height, 48u);
    EXPECT_EQ(whole->bands, 1);
    EXPECT_EQ(whole->blocks, 3);  // 16 rows a strip
    EXPECT_EQ(whole->damaged_blocks, 0);
    EXPECT_EQ(whole->pixels, reference.samples);
  }
  {
    // 3 x 2 blocks: the last column of blocks is one pixel wide.
    const StatusOr<OwnPicture> reduced = DecodeWithOwnPath(file.fd(), page, 3, 2);
    ASSERT_TRUE(reduced.ok()) << reduced.status().message();
    ASSERT_EQ(reduced->width, 22u);
    ASSERT_EQ(reduced->height, 24u);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 22; ++x) {
        unsigned sum = 0, count = 0;
        for (int sy = y * 2; sy < y * 2 + 2; ++sy) {
          for (int sx = x * 3; sx < std::min(x * 3 + 3, 64); ++sx, ++count) {
            sum += reference.At(sx, sy);
          }
        }
        // Each output pixel is the rounded mean of its block: for the last column count is 2, so
        // (sum + 1) / 2.
        ASSERT_EQ(reduced->pixels[static_cast<size_t>(y * 22 + x)], (sum + count / 2) / count)
            << x << "," << y;
      }
    }
  }

  TiffPageInfo missing = page;
  // The file has only directory 0.
  missing.directory = 3;
  const StatusOr<OwnPicture> no_directory = DecodeWithOwnPath(file.fd(), missing, 1, 1);
  ASSERT_FALSE(no_directory.ok());
  // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
  EXPECT_EQ(no_directory.status().message().rfind("the page's directory cannot be read: ", 0), 0u)
      << no_directory.status().message();

  TiffPageInfo jpeg = page;
  jpeg.compression = COMPRESSION_JPEG;
  const StatusOr<OwnPicture> refused = DecodeWithOwnPath(file.fd(), jpeg, 1, 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "a sample layout the converter does not read");

  // Strips that point past the end of the file: nothing decodes, libtiff says why.
  const ReadOnlyFile hollow(dir.Write("hollow.tif", lumo::testing::TiffWithoutPixels(64, 48)));
  const StatusOr<std::vector<TiffPageInfo>> hollow_pages = ListTiffPages(hollow.fd());
  ASSERT_TRUE(hollow_pages.ok() && hollow_pages->size() == 1u);
  const StatusOr<OwnPicture> unreadable = DecodeWithOwnPath(hollow.fd(), (*hollow_pages)[0], 1, 1);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.status().message().empty());

  // A real page's info used on a descriptor that holds no TIFF must fail rather than decode.
  const ReadOnlyFile text(dir.Write("text.tif", "not a picture at all"));
  const StatusOr<OwnPicture> not_tiff = DecodeWithOwnPath(text.fd(), page, 1, 1);
  ASSERT_FALSE(not_tiff.ok());
  EXPECT_FALSE(not_tiff.status().message().empty());
}

TEST(ConverterRender, LibvipsStartsOnceAndStaysStarted) {
  // A second start must succeed as well and leave the library started.
  const Status first = StartVips();
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(StartVips().ok());
}

}  // namespace
}  // namespace lumo::converter
