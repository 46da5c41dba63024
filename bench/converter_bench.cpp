// Page 2 of a 10-page fax-sized TIFF (1728 x 2200, CCITT G4, 200 x 200 dpi: square
// pixels, so nothing is rescaled) as PNG: once through the converter's own code path (a
// whole request through HttpExtensionProc: dispatch, confinement, page map, caching
// headers, rendering) and once with the bare libvips calls alone (load that page, save
// PNG to memory, with the same options), under the same libvips settings (cache off, one
// thread). The program prints both and their ratio; the target is at most 1.2.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "converter/render.h"
#include "isapi/httpext.h"
#include "tests/support/fake_server.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace {

constexpr int kPage = 1;  // the second page, 0-based as in the list page's links

// An installation folder: pixconv.inf naming the folder as the image root, and the file.
class Installation {
 public:
  Installation() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumo_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    lumo::testing::TiffPage page{1728, 2200, lumo::testing::kTiffCcittG4, 1,
                                 lumo::testing::TiffPattern::kStripes};
    lumo::testing::TiffOptions options;
    options.x_resolution = 200;
    options.y_resolution = 200;
    lumo::testing::WriteTiff(TiffPath(), lumo::testing::SamePages(10, page), options);
    std::ofstream(dir_ + "/pixconv.inf") << "getsource=" << dir_ << "/\r\n";
    lumo::OverrideOwnModuleFileName(dir_ + "/pixconv.so");
  }
  ~Installation() {
    lumo::OverrideOwnModuleFileName("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string TiffPath() const { return dir_ + "/fax10.tif"; }

 private:
  std::string dir_;
};

const Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

void BM_Converter(benchmark::State& state) {
  const std::string query =
      "filename=" + TheInstallation().TiffPath() + "&page=" + std::to_string(kPage);
  size_t bytes = 0;
  for (auto _ : state) {
    lumo::testing::FakeRequest request;
    request.path_info = "/getImage";
    request.query = query;
    request.variables["SERVER_PORT"] = "80";
    lumo::testing::FakeServer server(std::move(request));
    HttpExtensionProc(server.ecb());
    if (server.http_status() != 200) {
      state.SkipWithError(("status " + std::to_string(server.http_status())).c_str());
      break;
    }
    bytes = server.body.size();
    benchmark::DoNotOptimize(server.body.data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);

void BM_BareVips(benchmark::State& state) {
  std::string error;
  if (!lumo::StartVips(&error)) {  // the converter's libvips settings
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = TheInstallation().TiffPath();
  size_t bytes = 0;
  for (auto _ : state) {
    VipsImage* image = nullptr;
    if (vips_tiffload(path.c_str(), &image, "page", kPage, "access", VIPS_ACCESS_SEQUENTIAL,
                      "fail_on", VIPS_FAIL_ON_ERROR, nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    void* buffer = nullptr;
    size_t length = 0;
    int failed = vips_pngsave_buffer(image, &buffer, &length, "bitdepth", 1, nullptr);
    g_object_unref(image);
    if (failed) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    bytes = length;
    benchmark::DoNotOptimize(buffer);
    g_free(buffer);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareVips)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's real time per iteration: the mean of its
// repetitions (also when only aggregates are reported).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        sums_[name] += run.GetAdjustedRealTime();
        ++counts_[name];
      } else if (run.aggregate_name == "mean") {
        means_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The mean real time of a benchmark, or 0 when it did not run.
  double Time(const std::string& name) const {
    if (auto mean = means_.find(name); mean != means_.end()) return mean->second;
    auto sum = sums_.find(name);
    return sum == sums_.end() ? 0 : sum->second / counts_.at(name);
  }

 private:
  std::map<std::string, double> sums_, means_;
  std::map<std::string, int> counts_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double converter = reporter.Time("BM_Converter");
  const double bare = reporter.Time("BM_BareVips");
  if (converter > 0 && bare > 0) {
    const double ratio = converter / bare;
    std::fflush(stdout);
    std::printf("\nconverter %.2f ms, bare libvips %.2f ms: ratio %.3f (target <= 1.2) %s\n",
                converter, bare, ratio, ratio <= 1.2 ? "MET" : "MISSED");
    std::fflush(stdout);
  }
  benchmark::Shutdown();
  return 0;
}
