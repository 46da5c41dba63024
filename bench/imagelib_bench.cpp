// GetImageInfo through the stand-in image library on a 1-page and a 10-page TIFF file
// (bilevel CCITT G4 pages the size of a letter-sized fax, as the image store holds).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "imagelib/bridge.h"
#include "tests/support/tiff_writer.h"

namespace {

// A folder with the two files, removed at exit.
class Files {
 public:
  Files() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumo_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    lumo::testing::TiffPage page{1728, 2200, lumo::testing::kTiffCcittG4, 1,
                                 lumo::testing::TiffPattern::kStripes};
    lumo::testing::WriteTiff(Path(1), lumo::testing::SamePages(1, page));
    lumo::testing::WriteTiff(Path(10), lumo::testing::SamePages(10, page));
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(int pages) const { return dir_ + "/pages" + std::to_string(pages) + ".tif"; }

 private:
  std::string dir_;
};

const Files& TheFiles() {
  static Files files;
  return files;
}

void BM_GetImageInfo(benchmark::State& state) {
  // The bench program's folder holds no CRDE2000.DLL; load the stand-in by its path.
  if (!lumo::LoadImageLibrary(LUMO_STANDIN_LIBRARY, "getinfo")) {
    state.SkipWithError("the stand-in library has no getinfo");
    return;
  }
  int expected = static_cast<int>(state.range(0));
  std::string path = TheFiles().Path(expected);
  std::int32_t first = 0, second = 0;
  std::string compression;
  std::int16_t pages = 0;
  std::uint16_t extra = 0;
  for (auto _ : state) {
    bool ok = lumo::GetImageInfo(path, 0, first, second, compression, pages, extra);
    benchmark::DoNotOptimize(ok);
    if (!ok || pages != expected) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
}
BENCHMARK(BM_GetImageInfo)->Arg(1)->Arg(10)->ArgName("pages");

}  // namespace
