// The stored levels of a page (converter/decode/tiff_levels.h) and region reads of
// tiled levels (converter/render/region_read.h): pyramids as libvips's tiffsave writes
// them, in the chain and in SubIFDs, plain pages, hostile levels, regions checked
// against the whole level decoded by the whole-page path, and damaged tiles.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "converter/decode/level_region.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/tiff_levels.h"
#include "converter/render/region_read.h"
#include "tests/converter/picture_check.h"
#include "tests/converter/reference_reader.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"

namespace lumo::converter {
namespace {

using lumo::testing::ReadOnlyFile;
using lumo::testing::TempDir;

// A drawing with colours, shades and an off-centre mark, so that a misplaced tile shows.
constexpr const char* kDrawing =
    "-size 1000x600 gradient:yellow-navy -fill red -draw 'rectangle 20,20 300,200' "
    "-fill white -draw 'circle 700,400 760,450'";

// Runs the command with $IN the folder and $IM ImageMagick.
void Make(const TempDir& dir, std::string command) {
  // Each occurrence is replaced, and the search resumes past the inserted text, so a replacement
  // that itself contains `from` is not scanned again and cannot loop. The commands use $IN several
  // times, for example for both the source PNG and the written TIFF.
  auto replace = [&command](const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = command.find(from, at)) != std::string::npos; at += to.size()) {
      command.replace(at, from.size(), to);
    }
  };
  // The ImageMagick command is substituted before the folder, and the finished string goes to
  // RunTool as a single command line, which may chain several tools with &&.
  replace("$IM", lumo::testing::ImageMagick());
  replace("$IN", dir.path());
  lumo::testing::RunTool(command);
}

// The levels of full page `page` of the file.
std::vector<TiffLevel> LevelsOf(const std::string& path, int page) {
  const ReadOnlyFile file(path);
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that yields
  // a value. A lookup failure is recorded, and the lookup still goes on.
  const PageMapping mapping = MapTiffPage(file.fd(), page);
  EXPECT_EQ(mapping.result, PageLookup::kFound) << mapping.error;
  const StatusOr<std::vector<TiffLevel>> levels = ListPageLevels(file.fd(), mapping.info);
  EXPECT_TRUE(levels.ok()) << levels.status().message();
  // On failure the result is an empty vector, so a caller's size check fails instead of reading a
  // level that does not exist.
  return levels.ok() ? *levels : std::vector<TiffLevel>{};
}

// Expected: one level as ListPageLevels should report it. `subifd` is -1 for a level stored as a
// directory of the chain, and otherwise it is the index among the SubIFDs of `directory`.
// `reduction` is the factor against the full page, for example 2 for 500x300 under 1000x600.
struct Expected {
  std::uint32_t width, height;
  int directory, subifd;
  std::uint32_t reduction;
};

// The size is asserted first so the loop can index both vectors. Each level's trace names its
// index, so a mismatch shows which level differs.
void ExpectLevels(const std::vector<TiffLevel>& levels, const std::vector<Expected>& expected) {
  ASSERT_EQ(levels.size(), expected.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    EXPECT_EQ(levels[i].info.width, expected[i].width);
    EXPECT_EQ(levels[i].info.height, expected[i].height);
    EXPECT_EQ(levels[i].info.directory, expected[i].directory);
    EXPECT_EQ(levels[i].subifd, expected[i].subifd);
    EXPECT_EQ(levels[i].reduction, expected[i].reduction);
    // Every listed level must report a nonzero block_bytes, whether it is the page itself or a
    // reduced level.
    EXPECT_GT(levels[i].info.block_bytes, 0u);
  }
}

struct ToolLevelsCase {
  const char* name;
  const char* make;  // writes $IN/case.tif
  bool tiled;
  std::uint32_t tile;
  std::vector<Expected> levels;  // of the first page
};

// libvips halves each level, and the sizes are rounded down: 1000x600, 500x300, 250x150, 125x75,
// then 62x37. The reduction doubles with each level, and the tile size is the same at every level.
TEST(StoredLevels, OfPyramidsAndPlainPagesAsToolsWriteThem) {
  // The command ends with a space so that each case's options can be appended directly.
  const std::string vips = "$IM " + std::string(kDrawing) + " $IN/src.png && vips tiffsave "
                           "$IN/src.png $IN/case.tif --tile --tile-width 64 --tile-height 64 ";
  // In the chain, level i is directory i with subifd -1. With --subifd, every level keeps
  // directory 0 and the reduced ones are SubIFDs 0 to 3. Without --pyramid there is only the page
  // itself.
  const ToolLevelsCase cases[] = {
      {"pyramid in the chain, deflate", "--pyramid --compression deflate", true, 64,
       {{1000, 600, 0, -1, 1}, {500, 300, 1, -1, 2}, {250, 150, 2, -1, 4}, {125, 75, 3, -1, 8},
        {62, 37, 4, -1, 16}}},
      {"pyramid in SubIFDs, JPEG", "--pyramid --subifd --compression jpeg", true, 64,
       {{1000, 600, 0, -1, 1}, {500, 300, 0, 0, 2}, {250, 150, 0, 1, 4}, {125, 75, 0, 2, 8},
        {62, 37, 0, 3, 16}}},
      {"tiled page without levels", "--compression lzw", true, 64, {{1000, 600, 0, -1, 1}}},
  };
  const TempDir dir;
  for (const ToolLevelsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same case.tif, so each one is listed from a fresh write.
    Make(dir, vips + c.make);
    const std::vector<TiffLevel> levels = LevelsOf(dir / "case.tif", 0);
    ExpectLevels(levels, c.levels);
    for (const TiffLevel& level : levels) {
      EXPECT_EQ(level.tiled, c.tiled);
      EXPECT_EQ(level.tile_width, c.tile);
      EXPECT_EQ(level.tile_height, c.tile);
    }
  }
  // A striped page and the same page tiled by libtiff's tools: one level each.
  lumo::testing::WriteTiff(dir / "striped.tif", {lumo::testing::TiffPage{}});
  // tiffcp -t rewrites the default 64x48 page in 32x16 tiles, so both files hold the same pixels
  // with different layouts.
  Make(dir, "tiffcp -t -w 32 -l 16 $IN/striped.tif $IN/tiled.tif");
  for (const char* name : {"striped.tif", "tiled.tif"}) {
    SCOPED_TRACE(name);
    const std::vector<TiffLevel> levels = LevelsOf(dir / name, 0);
    ExpectLevels(levels, {{64, 48, 0, -1, 1}});
    // An ASSERT inside ExpectLevels only leaves that helper, so the size is asserted again here
    // before levels[0] is read.
    ASSERT_EQ(levels.size(), 1u);
    // A striped level reports no tile size, so both tile dimensions are 0 for it.
    EXPECT_EQ(levels[0].tiled, std::string(name) == "tiled.tif");
    EXPECT_EQ(levels[0].tile_width, levels[0].tiled ? 32u : 0u);
    EXPECT_EQ(levels[0].tile_height, levels[0].tiled ? 16u : 0u);
  }
}

TEST(StoredLevels, UnsoundLevelsAreIgnored) {
  using lumo::testing::LevelSize;
  const TempDir dir;
  struct SubIfdCase {
    const char* name;
    std::vector<LevelSize> sub_ifds;  // of a 64 x 48 page; 0 x 0 is the page itself
    std::vector<Expected> levels;
  };
  // kMaxLevelsLooked entries that are the page itself, and then one sound 32x24 level. The sound
  // one sits beyond the cap, so the expected result holds the page alone.
  std::vector<LevelSize> past_the_cap(kMaxLevelsLooked, LevelSize{});
  past_the_cap.push_back({32, 24});
  // In the first case, 32x24 is accepted as reduction 2. 40x30, 0x0 and the second 16x12 are
  // skipped, while the first 16x12 at index 3 gives reduction 4. 12x6 is skipped because 64/12 and
  // 48/6 disagree. 4x3 at index 6 gives reduction 16. In the second case 33x23 passes as reduction
  // 2, and 16x12 after 8x6 is dropped.
  const SubIfdCase cases[] = {
      {"wrong sizes, a loop to the page, a repeat, a non-power of two",
       {{32, 24}, {40, 30}, {0, 0}, {16, 12}, {16, 12}, {12, 6}, {4, 3}},
       {{64, 48, 0, -1, 1}, {32, 24, 0, 0, 2}, {16, 12, 0, 3, 4}, {4, 3, 0, 6, 16}}},
      {"sizes within a pixel, finer after coarser", {{33, 23}, {8, 6}, {16, 12}},
       {{64, 48, 0, -1, 1}, {33, 23, 0, 0, 2}, {8, 6, 0, 1, 8}}},
      {"thousands of SubIFDs, all the page itself", std::vector<LevelSize>(5000),
       {{64, 48, 0, -1, 1}}},
      {"a sound level past the first 32", past_the_cap, {{64, 48, 0, -1, 1}}},
  };
  for (const SubIfdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is built in memory with the given SubIFD sizes under a 64x48 page. dir.Write stores
    // it and returns the path that LevelsOf opens.
    const std::string tiff = lumo::testing::TiffWithSubIfds(64, 48, c.sub_ifds);
    ExpectLevels(LevelsOf(dir.Write("case.tif", tiff), 0), c.levels);
  }

  // In the chain: a wrong size, another layout and the next full page's own levels.
  auto page = [](std::uint32_t width, std::uint32_t height, std::uint16_t bits, bool reduced) {
    lumo::testing::TiffPage written;
    written.width = width;
    written.height = height;
    written.bits = bits;
    written.reduced_resolution = reduced;
    return written;
  };
  const std::string chain = dir / "chain.tif";
  // There are seven directories. Directory 1 (32x24) is a sound level. Directory 2 (20x20) has the
  // wrong shape. Directory 3 (16x12) has 24 bits, which is another layout. Directory 4 (8x6) is
  // accepted as reduction 8. Directory 5 starts full page 1, which ends page 0's levels, and
  // directory 6 is page 1's own reduced level.
  lumo::testing::WriteTiff(chain, {page(64, 48, 8, false), page(32, 24, 8, true),
                                   page(20, 20, 8, true), page(16, 12, 24, true),
                                   page(8, 6, 8, true), page(40, 30, 8, false),
                                   page(20, 15, 8, true)});
  ExpectLevels(LevelsOf(chain, 0), {{64, 48, 0, -1, 1}, {32, 24, 1, -1, 2}, {8, 6, 4, -1, 8}});
  // Full page 1 is directory 5, and its 20x15 level halves 40x30.
  ExpectLevels(LevelsOf(chain, 1), {{40, 30, 5, -1, 1}, {20, 15, 6, -1, 2}});

  // A directory that is not there fails, naming it.
  const ReadOnlyFile file(chain);
  // Directory 9 is past the seven directories written above.
  TiffPageInfo missing;
  missing.directory = 9;
  const StatusOr<std::vector<TiffLevel>> none = ListPageLevels(file.fd(), missing);
  ASSERT_FALSE(none.ok());
  // rfind(prefix, 0) == 0 checks only that the message starts with this text.
  EXPECT_EQ(none.status().message().rfind("the page's directory cannot be read: ", 0), 0u);
}

// The samples of a rectangle of the pixels.
std::vector<std::uint8_t> Cut(const DecodedPixels& pixels, const LevelRegion& region) {
  std::vector<std::uint8_t> samples;
  const auto bands = static_cast<std::size_t>(pixels.bands);
  for (std::uint32_t y = region.y; y < region.y + region.height; ++y) {
    const std::size_t first = std::size_t{y} * static_cast<std::size_t>(pixels.width) + region.x;
    const unsigned char* row = pixels.data.get() + first * bands;
    samples.insert(samples.end(), row, row + region.width * bands);
  }
  return samples;
}

// A copy of every byte of the decoded pixels, for comparing whole buffers.
std::vector<std::uint8_t> Samples(const DecodedPixels& pixels) {
  return {pixels.data.get(), pixels.data.get() + pixels.bytes};
}

// -1 on a size mismatch, so a comparison against a tolerance of 0 or more fails. The bytes are
// promoted to int, so their difference can be negative before abs.
int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Regions of a level: a pixel, across tile borders, at the far corner, the whole level.
std::vector<LevelRegion> RegionsOf(const TiffLevel& level) {
  const std::uint32_t w = level.info.width, h = level.info.height;
  std::vector<LevelRegion> regions{{0, 0, 1, 1}, {w - 7, h - 5, 7, 5}, {0, 0, w, h}};
  if (w > 80 && h > 80) regions.push_back({50, 60, 30, 20});
  // 63,1 to 193,130 starts one pixel before the 64-pixel tile border and crosses the borders at
  // 64, 128 and 192 across and at 64 and 128 down.
  if (w > 200 && h > 200) regions.push_back({63, 1, 130, 129});
  return regions;
}

struct RegionCase {
  const char* name;
  std::string source;  // ImageMagick's arguments for $IN/src.png
  const char* options;  // vips tiffsave's, besides the tiles and the pyramid
  int tolerance;
};

TEST(LevelRegions, EqualTheWholeLevelDecodedByThePagePath) {
  const std::string drawing = kDrawing;
  const RegionCase cases[] = {
      {"RGB, deflate", drawing, "--compression deflate", 0},
      {"RGB, JPEG", drawing, "--compression jpeg", 0},
      {"RGB with alpha, LZW", drawing + " -alpha set -channel A -fx 'i/w'", "--compression lzw", 0},
      {"16-bit gray, deflate", "-size 300x260 gradient:white-black -depth 16",
       "--compression deflate", 0},
  };
  const TempDir dir;
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(dir, "$IM " + c.source + " $IN/src.png");
    const std::string save = "vips tiffsave $IN/src.png --tile --tile-width 64 --tile-height 64 "
                             "--pyramid " + std::string(c.options);
    // The same source and options are written twice, once as a chain and once with the levels in
    // SubIFDs.
    Make(dir, save + " $IN/chain.tif && " + save + " --subifd $IN/subifd.tif");
    // The whole-page path reads the levels in the chain; the SubIFDs hold the same pixels.
    const ReadOnlyFile chain(dir / "chain.tif");
    // The chain's levels are the reference for both forms. Index i must name the same reduction in
    // each, which the size assertion below relies on.
    const std::vector<TiffLevel> chain_levels = LevelsOf(dir / "chain.tif", 0);
    for (const char* form : {"chain.tif", "subifd.tif"}) {
      SCOPED_TRACE(form);
      const ReadOnlyFile file(dir / form);
      const std::vector<TiffLevel> levels = LevelsOf(dir / form, 0);
      ASSERT_EQ(levels.size(), chain_levels.size());
      for (size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        // Every level these files hold must be one that is read by regions.
        ASSERT_TRUE(ReadsRegions(levels[i]));
        DecodedPixels whole;
        // The whole level is decoded from the chain file for both forms, so a region read from a
        // SubIFD is checked against the chain's pixels.
        const RenderPlan plan = PlanRender(chain_levels[i].info, 0);
        const RenderOutcome decoded = DecodeTiffPage(chain.fd(), plan, whole);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        for (const LevelRegion& region : RegionsOf(levels[i])) {
          SCOPED_TRACE(std::to_string(region.x) + "," + std::to_string(region.y) + "," +
                       std::to_string(region.width) + "," + std::to_string(region.height));
          DecodedPixels part;
          const RenderOutcome read = DecodeLevelRegion(file.fd(), levels[i], region, part);
          ASSERT_TRUE(read.ok) << read.error;
          ASSERT_EQ(part.width, static_cast<int>(region.width));
          ASSERT_EQ(part.height, static_cast<int>(region.height));
          // The band counts must agree, because Cut steps through `whole` by its own bands.
          ASSERT_EQ(part.bands, whole.bands);
          EXPECT_LE(MaxDifference(Samples(part), Cut(whole, region)), c.tolerance);
        }
      }
    }
  }
}

// Overwrites every tile of the file's first directory but those listed with bytes
// deflate refuses.
void DamageTilesBut(const std::string& path, const std::vector<std::uint32_t>& spared) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  {
    // The TIFF handle is closed when this block ends, before the file is rewritten below.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // Both tag arrays are read as 64-bit values, one entry per tile of the first directory.
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_TILEOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_TILEBYTECOUNTS, &counts));
    // libtiff numbers tiles row by row. At 1000 pixels wide with 64-pixel tiles there are 16 per
    // row, so tiles 0 and 1 cover x 0 to 127 and y 0 to 63.
    for (std::uint32_t tile = 0; tile < TIFFNumberOfTiles(tif.get()); ++tile) {
      if (std::find(spared.begin(), spared.end(), tile) == spared.end()) {
        spans.emplace_back(offsets[tile], counts[tile]);
      }
    }
  }
  std::string bytes = lumo::testing::ReadFile(path);
  // Each damaged tile keeps its length, so the file size and every offset stay as they were.
  for (const auto& [offset, count] : spans) bytes.replace(offset, count, count, '\xFF');
  lumo::testing::WriteFile(path, bytes);
}

TEST(LevelRegions, SeveralThreadsReadRegionsAtOnce) {
  const TempDir dir;
  Make(dir, "$IM " + std::string(kDrawing) + " $IN/src.png && vips tiffsave $IN/src.png "
       "$IN/case.tif --tile --tile-width 64 --tile-height 64 --pyramid --subifd "
       "--compression jpeg");
  const std::vector<TiffLevel> levels = LevelsOf(dir / "case.tif", 0);
  ASSERT_EQ(levels.size(), 5u);
  // Each thread reads every level's middle on a descriptor of its own, as requests do.
  auto read_all = [&levels, &dir](std::vector<std::vector<std::uint8_t>>& samples) {
    const ReadOnlyFile file(dir / "case.tif");
    for (const TiffLevel& level : levels) {
      // The middle half of each side, for example 250,150 500x300 on 1000x600 and 15,9 31x18 on
      // 62x37.
      const LevelRegion middle{level.info.width / 4, level.info.height / 4, level.info.width / 2,
                               level.info.height / 2};
      DecodedPixels pixels;
      const bool read = DecodeLevelRegion(file.fd(), level, middle, pixels).ok;
      // A failed read stores an empty vector, which the EXPECT_FALSE below reports.
      samples.push_back(read ? Samples(pixels) : std::vector<std::uint8_t>{});
    }
  };
  std::vector<std::vector<std::uint8_t>> alone;
  // A single-threaded run made first is the reference every thread must match.
  read_all(alone);
  std::vector<std::vector<std::vector<std::uint8_t>>> together(4);
  std::vector<std::thread> threads;
  // std::ref makes each thread fill its own entry of `together` rather than a copy of it.
  for (auto& samples : together) threads.emplace_back(read_all, std::ref(samples));
  for (std::thread& thread : threads) thread.join();
  for (const auto& samples : together) {
    ASSERT_EQ(samples.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_FALSE(samples[i].empty());
      EXPECT_EQ(samples[i], alone[i]) << "level " << i;
    }
  }
}

TEST(LevelRegions, OnlyTheTilesUnderTheRegionAreRead) {
  const TempDir dir;
  // Without --pyramid the file has a single level, and deflate lets the damaged tiles be detected.
  Make(dir, "$IM " + std::string(kDrawing) + " $IN/src.png && vips tiffsave $IN/src.png "
       "$IN/intact.tif --tile --tile-width 64 --tile-height 64 --compression deflate && "
       "cp $IN/intact.tif $IN/damaged.tif");
  // Tiles 0 and 1 of the top row stay whole.
  DamageTilesBut(dir / "damaged.tif", {0, 1});
  const ReadOnlyFile intact(dir / "intact.tif"), damaged(dir / "damaged.tif");
  const std::vector<TiffLevel> levels = LevelsOf(dir / "damaged.tif", 0);
  ASSERT_EQ(levels.size(), 1u);

  DecodedPixels whole;
  ASSERT_TRUE(DecodeTiffPage(intact.fd(), PlanRender(levels[0].info, 0), whole).ok);
  // x 10 to 127 and y 5 to 63 lie entirely within the spared tiles 0 and 1.
  const LevelRegion good{10, 5, 118, 59};
  DecodedPixels part;
  const RenderOutcome read = DecodeLevelRegion(damaged.fd(), levels[0], good, part);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(MaxDifference(Samples(part), Cut(whole, good)), 0);

  // A region that reaches a damaged tile fails, with libtiff's reason; so does the page.
  const RenderOutcome failed = DecodeLevelRegion(damaged.fd(), levels[0], {10, 5, 119, 59}, part);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind("libvips cannot ", 0), 0u) << failed.error;
  EXPECT_NE(failed.error.find("(ZIPDecode: "), std::string::npos) << failed.error;
  DecodedPixels page;
  // The whole-page path reads every tile, so it fails on the damaged file.
  EXPECT_FALSE(DecodeTiffPage(damaged.fd(), PlanRender(levels[0].info, 0), page).ok);
}

TEST(LevelRegions, RegionsOutsideTheLevelAndLevelsNotTiledAreRefused) {
  const TempDir dir;
  lumo::testing::WriteTiff(dir / "striped.tif", {lumo::testing::TiffPage{}});
  // The default page is 64x48, here stored in 32x32 tiles.
  Make(dir, "tiffcp -t -w 32 -l 32 $IN/striped.tif $IN/tiled.tif");
  const ReadOnlyFile tiled(dir / "tiled.tif"), striped(dir / "striped.tif");
  const TiffLevel level = LevelsOf(dir / "tiled.tif", 0).at(0);
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The list covers an empty width or height, starts at the far edge, and ends one pixel past it.
  // Two entries wrap in 32-bit arithmetic: kMax + 2 is 1 and 1 + kMax is 0. These must still be
  // refused.
  const LevelRegion outside[] = {{0, 0, 0, 1},  {0, 0, 1, 0},    {64, 0, 1, 1},
                                 {0, 48, 1, 1}, {63, 0, 2, 1},   {0, 40, 1, 9},
                                 {kMax, 0, 2, 1}, {0, 1, 1, kMax}};
  for (const LevelRegion& region : outside) {
    SCOPED_TRACE(std::to_string(region.x) + "," + std::to_string(region.y) + "," +
                 std::to_string(region.width) + "," + std::to_string(region.height));
    DecodedPixels pixels;
    const RenderOutcome refused = DecodeLevelRegion(tiled.fd(), level, region, pixels);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("is not inside the level's 64x48 pixels"), std::string::npos)
        << refused.error;
    // A refused region leaves the output without pixel data.
    EXPECT_EQ(pixels.data, nullptr);
  }
  DecodedPixels pixels;
  const RenderOutcome not_tiled =
      DecodeLevelRegion(striped.fd(), LevelsOf(dir / "striped.tif", 0).at(0), {0, 0, 8, 8}, pixels);
  EXPECT_FALSE(not_tiled.ok);
  EXPECT_EQ(not_tiled.error, "the level is not one read by regions");

  // Over kMaxPagePixels: refused before the file is touched.
  TiffLevel huge = level;
  huge.info.width = huge.info.height = 20'000;
  const RenderOutcome too_large = DecodeLevelRegion(-1, huge, {0, 0, 20'000, 20'000}, pixels);
  EXPECT_FALSE(too_large.ok);
  EXPECT_TRUE(too_large.too_large);
}

// 1-bit gray is marked white-is-zero, and any other depth black-is-zero.
void Gray(TiffLevel& level, std::uint16_t bits) {
  level.info.bits_per_sample = bits;
  level.info.samples_per_pixel = 1;
  level.info.photometric = bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
}

void Cmyk(TiffLevel& level, bool profile) {
  level.info.photometric = PHOTOMETRIC_SEPARATED;
  level.info.samples_per_pixel = 4;
  level.info.has_icc_profile = profile;
}

// A 6000x6000 8-bit RGB level in 256-pixel tiles is the baseline. Each case changes one or two
// fields of a copy of it.
TEST(LevelRegions, WhichLevelsAreReadByRegions) {
  TiffLevel rgb;
  rgb.info.width = rgb.info.height = 6000;
  rgb.info.bits_per_sample = 8;
  rgb.info.samples_per_pixel = 3;
  rgb.info.photometric = PHOTOMETRIC_RGB;
  rgb.tiled = true;
  rgb.tile_width = rgb.tile_height = 256;
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*change)(TiffLevel&);
    bool reads;
  };
  const Case cases[] = {
      {"8-bit RGB in tiles", [](TiffLevel&) {}, true},
      {"JPEG in YCbCr",
       [](TiffLevel& l) {
         l.info.photometric = PHOTOMETRIC_YCBCR;
         l.info.compression = COMPRESSION_JPEG;
       },
       true},
      {"16-bit gray", [](TiffLevel& l) { Gray(l, 16); }, true},
      {"CMYK with a profile", [](TiffLevel& l) { Cmyk(l, true); }, true},
      {"8-bit RGB over 100 million pixels", [](TiffLevel& l) { l.info.width = 20'000; }, true},
      {"equal resolutions", [](TiffLevel& l) { l.info.x_resolution = l.info.y_resolution = 300; },
       true},
      {"in strips", [](TiffLevel& l) { l.tiled = false; }, false},
      {"tiles over a million pixels a side", [](TiffLevel& l) { l.tile_width = 1u << 20; }, false},
      {"wider than a million pixels", [](TiffLevel& l) { l.info.width = 1'000'001; }, false},
      {"turned", [](TiffLevel& l) { l.info.orientation = 6; }, false},
      {"fax resolutions",
       [](TiffLevel& l) {
         l.info.x_resolution = 204;
         l.info.y_resolution = 98;
       },
       false},
      {"bilevel", [](TiffLevel& l) { Gray(l, 1); }, false},
      {"4-bit gray", [](TiffLevel& l) { Gray(l, 4); }, false},
      {"floating-point RGB",
       [](TiffLevel& l) {
         l.info.bits_per_sample = 32;
         l.info.sample_format = SAMPLEFORMAT_IEEEFP;
       },
       false},
      {"CMYK without a profile", [](TiffLevel& l) { Cmyk(l, false); }, false},
      {"16-bit RGB over 100 million pixels",
       [](TiffLevel& l) {
         l.info.bits_per_sample = 16;
         l.info.width = 20'000;
       },
       false},
  };
  for (const Case& c : cases) {
    TiffLevel level = rgb;
    c.change(level);
    EXPECT_EQ(ReadsRegions(level), c.reads) << c.name;
  }
}

TEST(LevelRegions, PlannedBytesHoldTheTilesUnderTheRegion) {
  TiffLevel level;
  level.info.width = level.info.height = 10'000;
  level.info.bits_per_sample = 8;
  level.info.samples_per_pixel = 3;
  level.info.photometric = PHOTOMETRIC_RGB;
  // 10000 * 256 * 3 + 256 * 256 * 3 = 7876608 bytes.
  level.info.block_bytes = std::uint64_t{10'000} * 256 * 3 + 256 * 256 * 3;
  level.tiled = true;
  level.tile_width = level.tile_height = 256;
  constexpr std::uint64_t kTile = 256 * 256 * 3;
  // This reference is the planned size when the whole page is decoded to pixels. Each region's
  // plan is compared to it below.
  const std::uint64_t whole_page = PlannedBytes(PlanRender(level.info, 0), DecodeOutput::kPixels);
  struct Case {
    LevelRegion region;
    std::uint64_t tiles;
  };
  // 1,0 spans tile columns 0 and 1. 255,255 straddles both borders, giving 4 tiles. With 40 tiles
  // per row, the last covers 9984 to 9999, so 9990 fits in one tile. 100 to 1123 spans 5 columns
  // and 100 to 611 spans 3 rows, giving 15 tiles.
  const Case cases[] = {{{0, 0, 256, 256}, 1},
                        {{1, 0, 256, 256}, 2},
                        {{255, 255, 2, 2}, 4},
                        {{9'990, 9'990, 10, 10}, 1},
                        {{100, 100, 1024, 512}, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.region.x) + "," + std::to_string(c.region.y));
    EXPECT_EQ(TilesUnder(level, c.region).Count(), c.tiles);
    // At least the tiles libvips keeps and the region's 8-bit pixels; a small part of
    // what the whole page holds.
    const std::uint64_t planned = PlannedRegionBytes(level, c.region);
    // For the last case the bound is 15 * 196608 + 1024 * 512 * 3 = 4521984 bytes.
    EXPECT_GE(planned, c.tiles * kTile + std::uint64_t{c.region.width} * c.region.height * 3);
    // Twenty times the region's plan must stay below the whole page's.
    EXPECT_LT(planned * 20, whole_page);
  }
}

}  // namespace
}  // namespace lumo::converter
