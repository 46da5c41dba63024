// A rectangle of a tiled page read alone against the whole page decoded, as the image
// service decodes it on a miss of its page cache: a 6000 x 6000 RGB page in 256-pixel
// JPEG tiles with its pyramid in SubIFDs, as libvips's tiffsave writes it.
//   Region/L/S  an S x S rectangle at the centre of level L (converter/render/region_read.h):
//               512 of the level reduced 4 times, 512 and 2048 of the page
//   WholePage  the whole page (converter/render/render.h, DecodeTiffPage)
// Each reports the bytes its plan reserves from the decoding memory and the process's
// peak resident memory so far (start_rss_mb: before any decoding; the page is written by
// a child process): the regions run first, so their peak is their own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/decode/level_region.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/tiff_levels.h"
#include "converter/render/region_read.h"
#include "converter/render/render.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {
namespace {

constexpr int kSide = 6000;

double PeakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Writes the page: gray noise around a ramp in three bands, so that JPEG has work to do.
void WritePyramid(const std::string& path) {
  VipsImage* ramp = nullptr;
  VipsImage* noise = nullptr;
  VipsImage* sum = nullptr;
  VipsImage* bytes = nullptr;
  VipsImage* rgb = nullptr;
  const bool written =
      vips_grey(&ramp, kSide, kSide, nullptr) == 0 &&
      vips_gaussnoise(&noise, kSide, kSide, "mean", 0.0, "sigma", 20.0, nullptr) == 0 &&
      vips_linear1(ramp, &sum, 200.0, 30.0, nullptr) == 0 && vips_add(sum, noise, &bytes, nullptr) == 0 &&
      vips_cast_uchar(bytes, &rgb, nullptr) == 0;
  VipsImagePtr owned[] = {VipsImagePtr(ramp), VipsImagePtr(noise), VipsImagePtr(sum),
                          VipsImagePtr(bytes), VipsImagePtr(rgb)};
  VipsImage* bands[] = {rgb, rgb, rgb};
  VipsImage* joined = nullptr;
  if (!written || vips_bandjoin(bands, &joined, 3, nullptr) != 0) {
    throw std::runtime_error("libvips cannot make the page");
  }
  VipsImagePtr page(joined);
  if (vips_tiffsave(page.get(), path.c_str(), "tile", TRUE, "tile_width", 256, "tile_height", 256,
                    "pyramid", TRUE, "subifd", TRUE, "compression",
                    VIPS_FOREIGN_TIFF_COMPRESSION_JPEG, "Q", 85, nullptr) != 0) {
    throw std::runtime_error("libvips cannot write " + path);
  }
}

// Writes the page in a child process, so that this one's peak memory is the decodings'.
void WritePyramidApart(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const bool written = StartVips().ok() && (WritePyramid(path), true);
    _exit(written ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

class Pyramid {
 public:
  Pyramid() : path_(std::filesystem::temp_directory_path().string() + "/lumo_levels_bench.tif") {
    WritePyramidApart(path_);
    if (!StartVips().ok()) throw std::runtime_error("libvips does not start");
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const PageMapping mapping = MapTiffPage(fd_, 0);
    StatusOr<std::vector<TiffLevel>> levels = ListPageLevels(fd_, mapping.info);
    if (!levels.ok() || levels->size() < 3) throw std::runtime_error("the pyramid has no levels");
    levels_ = std::move(levels).value();
    start_rss_mb_ = PeakRssMegabytes();
  }
  ~Pyramid() {
    close(fd_);
    std::filesystem::remove(path_);
  }
  int fd() const { return fd_; }
  const TiffLevel& Level(std::size_t index) const { return levels_.at(index); }
  double StartRssMegabytes() const { return start_rss_mb_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<TiffLevel> levels_;
  double start_rss_mb_ = 0;
};

const Pyramid& ThePyramid() {
  static const Pyramid pyramid;
  return pyramid;
}

void BM_Region(benchmark::State& state) {
  const TiffLevel& level = ThePyramid().Level(static_cast<std::size_t>(state.range(0)));
  const auto side = static_cast<std::uint32_t>(state.range(1));
  const LevelRegion region{(level.info.width - side) / 2, (level.info.height - side) / 2, side,
                           side};
  for (auto _ : state) {
    DecodedPixels pixels;
    const RenderOutcome outcome = DecodeLevelRegion(ThePyramid().fd(), level, region, pixels);
    if (!outcome.ok) {
      state.SkipWithError(outcome.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels.data.get());
  }
  state.counters["planned_mb"] = static_cast<double>(PlannedRegionBytes(level, region)) / (1 << 20);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
  state.counters["start_rss_mb"] = ThePyramid().StartRssMegabytes();
}
BENCHMARK(BM_Region)->Args({2, 512})->Args({0, 512})->Args({0, 2048})->Unit(benchmark::kMillisecond);

void BM_WholePage(benchmark::State& state) {
  const RenderPlan plan = PlanRender(ThePyramid().Level(0).info, 0);
  for (auto _ : state) {
    DecodedPixels pixels;
    const RenderOutcome outcome = DecodeTiffPage(ThePyramid().fd(), plan, pixels);
    if (!outcome.ok) {
      state.SkipWithError(outcome.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(pixels.data.get());
  }
  state.counters["planned_mb"] =
      static_cast<double>(PlannedBytes(plan, DecodeOutput::kPixels)) / (1 << 20);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumo::converter
