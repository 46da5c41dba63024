// The image service's tiles: the 20 tiles of one zoom level of 512-pixel tiles, as a
// viewer asks for them at once, each a whole request through HttpExtensionProc, against
// what a plain server does for each tile with libvips (load the page, cut the region,
// scale it, encode the JPEG), all under the converter's libvips settings.
//   fax   a fax page (1728 x 2200, CCITT G4 in one strip, 200 x 200 dpi) at full size:
//         4 x 5 tiles of 512 x 512 pixels (the last column and row narrower).
//   scan  a scanned page (5100 x 6600, 8-bit RGB, LZW, 16 rows a strip) at half size:
//         4 x 5 tiles of 1024 x 1024 pixels scaled to 512 x 512.
// Five bursts a page, the first three with the tile cache off:
//   Warm          the page already in the page cache: every tile cut from it.
//   DecodingEach  the page cache off: every tile decodes the page.
//   Cold          the page cache emptied before the burst: the first tile decodes the
//                 page, the others are cut from it.
//   Repeat        the burst asked before, its tiles in the tile cache.
//   Bare          libvips alone, tile by tile.
// The program prints how much faster a warm burst is than decoding each tile (target at
// least 5), a cold burst against the bare calls (target at most 1.2) and how much faster
// a repeated burst is than a warm one (target at least 5).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/decoder_setup.h"
#include "bench/ratio_reporter.h"
#include "converter/pages/page_cache.h"
#include "converter/render/render.h"
#include "converter/services/answer_cache.h"
#include "converter/services/iiif_identifier.h"
#include "isapi/httpext.h"
#include "tests/support/fake_server.h"
#include "tests/support/tiff_writer.h"
#include "util/clock.h"
#include "util/module_file.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace {

constexpr std::uint32_t kTile = 512;

// One tile: the region in the page's pixels and the width it is scaled to.
struct Tile {
  std::uint32_t x, y, width, height, out_width;
};

struct TiledPage {
  const char* file;
  std::uint32_t width, height, scale;
};

constexpr TiledPage kFax{"fax.tif", 1728, 2200, 1};
constexpr TiledPage kScan{"scan.tif", 5100, 6600, 2};

// The first 4 columns and 5 rows of the page's tiles at its scale factor.
std::vector<Tile> TilesOf(const TiledPage& page) {
  std::vector<Tile> tiles;
  const std::uint32_t side = kTile * page.scale;
  for (std::uint32_t row = 0; row < 5; ++row) {
    for (std::uint32_t column = 0; column < 4; ++column) {
      const std::uint32_t x = column * side, y = row * side;
      const std::uint32_t w = std::min(side, page.width - x), h = std::min(side, page.height - y);
      tiles.push_back({x, y, w, h, (w + page.scale - 1) / page.scale});
    }
  }
  return tiles;
}

// An installation folder: pixconv.inf naming the folder as the only image root, and the
// two pages.
class Installation {
 public:
  Installation() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumo_iiif_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    using namespace lumo::testing;
    TiffOptions fax;
    fax.rows_per_strip = kFax.height;
    WriteTiff(Path(kFax), {TiffPage{kFax.width, kFax.height, kTiffCcittG4, 1, TiffPattern::kStripes}},
              fax);
    TiffOptions scan;
    scan.x_resolution = scan.y_resolution = 600;
    WriteTiff(Path(kScan), {TiffPage{kScan.width, kScan.height, kTiffLzw, 24, TiffPattern::kGradient}},
              scan);
    std::ofstream(dir_ + "/pixconv.inf")
        << "getsource=" << dir_ << "/\r\n" << lumo::bench::SetUpDecoders(dir_);
    lumo::OverrideOwnModuleFileName(dir_ + "/pixconv.so");
  }
  ~Installation() {
    lumo::OverrideOwnModuleFileName("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const TiledPage& page) const { return dir_ + "/" + page.file; }

 private:
  std::string dir_;
};

const Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

// One tile request through the converter's entry point; its status.
DWORD RequestTile(const std::string& identifier, const Tile& tile) {
  lumo::testing::FakeRequest request;
  request.path_info = "/iiif/3/" + identifier + "/" + std::to_string(tile.x) + "," +
                      std::to_string(tile.y) + "," + std::to_string(tile.width) + "," +
                      std::to_string(tile.height) + "/" + std::to_string(tile.out_width) +
                      ",/0/default.jpg";
  request.variables["SERVER_PORT"] = "80";
  request.variables["HTTP_HOST"] = "bench";
  request.variables["URL"] = "/scripts/pixconv.dll";
  lumo::testing::FakeServer server(std::move(request));
  HttpExtensionProc(server.ecb());
  benchmark::DoNotOptimize(server.body.data());
  return server.http_status();
}

enum class Cache { kWarm, kOff, kEmptiedEachBurst, kRepeat };

void ConverterBurst(benchmark::State& state, const TiledPage& page, Cache cache) {
  const std::string identifier =
      lumo::converter::FormatPageIdentifier({0, page.file, 0, ""});
  const std::vector<Tile> tiles = TilesOf(page);
  TheInstallation();
  // The pages left alone past the stamps' granularity, so that what is read of them is kept.
  lumo::FakeClock settled;
  settled.Advance(2 * lumo::kTimestampGranularityNs);
  lumo::converter::SetDecodedPagesBudget(cache == Cache::kOff ? 0 : lumo::converter::kDefaultDecodedPagesBytes);
  lumo::converter::SetTileCacheBudget(cache == Cache::kRepeat ? lumo::converter::kDefaultTileCacheBytes : 0);
  if (cache == Cache::kWarm) RequestTile(identifier, tiles[0]);
  if (cache == Cache::kRepeat) {
    for (const Tile& tile : tiles) RequestTile(identifier, tile);
  }
  for (auto _ : state) {
    if (cache == Cache::kEmptiedEachBurst) {
      state.PauseTiming();
      lumo::converter::SetDecodedPagesBudget(0);
      lumo::converter::SetDecodedPagesBudget(lumo::converter::kDefaultDecodedPagesBytes);
      state.ResumeTiming();
    }
    for (const Tile& tile : tiles) {
      if (const DWORD status = RequestTile(identifier, tile); status != 200) {
        state.SkipWithError(("status " + std::to_string(status)).c_str());
        return;
      }
    }
  }
  lumo::converter::SetDecodedPagesBudget(lumo::converter::kDefaultDecodedPagesBytes);
  lumo::converter::SetTileCacheBudget(lumo::converter::kDefaultTileCacheBytes);
}

// One tile as a plain server makes it with libvips; false when libvips fails.
bool BareTile(const std::string& path, const TiledPage& page, const Tile& tile) {
  VipsImage* loaded = nullptr;
  if (vips_tiffload(path.c_str(), &loaded, "page", 0, nullptr)) return false;
  VipsImage* cut = nullptr;
  const int cut_failed = vips_extract_area(loaded, &cut, static_cast<int>(tile.x),
                                           static_cast<int>(tile.y), static_cast<int>(tile.width),
                                           static_cast<int>(tile.height), nullptr);
  g_object_unref(loaded);
  if (cut_failed) return false;
  VipsImage* scaled = cut;
  if (page.scale != 1) {
    const int scale_failed = vips_resize(cut, &scaled, 1.0 / page.scale, nullptr);
    g_object_unref(cut);
    if (scale_failed) return false;
  }
  void* buffer = nullptr;
  size_t length = 0;
  const int encode_failed =
      vips_jpegsave_buffer(scaled, &buffer, &length, "Q", 85, "strip", TRUE, nullptr);
  g_object_unref(scaled);
  benchmark::DoNotOptimize(buffer);
  g_free(buffer);
  return encode_failed == 0;
}

void BareBurst(benchmark::State& state, const TiledPage& page) {
  if (const lumo::Status started = lumo::converter::StartVips(); !started.ok()) {
    state.SkipWithError(started.message().c_str());  // the converter's libvips settings
    return;
  }
  const std::string path = TheInstallation().Path(page);
  const std::vector<Tile> tiles = TilesOf(page);
  for (auto _ : state) {
    for (const Tile& tile : tiles) {
      if (!BareTile(path, page, tile)) {
        state.SkipWithError(vips_error_buffer());
        return;
      }
    }
  }
}

BENCHMARK_CAPTURE(ConverterBurst, Warm/fax, kFax, Cache::kWarm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, DecodingEach/fax, kFax, Cache::kOff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, Cold/fax, kFax, Cache::kEmptiedEachBurst)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, Repeat/fax, kFax, Cache::kRepeat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareBurst, Bare/fax, kFax)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, Warm/scan, kScan, Cache::kWarm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, DecodingEach/scan, kScan, Cache::kOff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, Cold/scan, kScan, Cache::kEmptiedEachBurst)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConverterBurst, Repeat/scan, kScan, Cache::kRepeat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareBurst, Bare/scan, kScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* page : {"fax", "scan"}) {
    const std::string suffix = std::string("/") + page;
    reporter.PrintRatio("ConverterBurst/DecodingEach" + suffix, "ConverterBurst/Warm" + suffix,
                        5, false);
    reporter.PrintRatio("ConverterBurst/Cold" + suffix, "BareBurst/Bare" + suffix, 1.2, true);
    reporter.PrintRatio("ConverterBurst/Warm" + suffix, "ConverterBurst/Repeat" + suffix, 5,
                        false);
  }
  benchmark::Shutdown();
  return 0;
}
