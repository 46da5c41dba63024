// The image list page's whole handler for an id with three matching files (a 10-page
// TIFF, a 1-page TIFF and a JPEG) in folders of 20, 3,000 and 300,000 files, with the
// caches on (the default) and off; beside it the work an uncached page cannot avoid: one
// scan of the folder with readdir and the image library's "getinfo" on the 10-page TIFF.
// The page with the activity log on and off (the sample installation logs) is measured
// in CPU time, and their ratio is reported against its target of at most 1.5.
// The folders are made in a temporary folder and left alone for over a second before
// they are measured, so that their listings and facts may be kept.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "imagelib/image_info_cache.h"
#include "isapi/httpext.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"
#include "bench/ratio_reporter.h"
#include "util/module_file.h"
#include "viewer/kept_pages.h"
#include "viewer/module_state.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace lumo::viewer {
namespace {

using testing::FakeServer;

testing::TempDir& Installation() {
  static testing::TempDir dir;
  return dir;
}

// The store "storeN/" whose folder "12/" holds N files: the id's three and others.
std::string Store(int files) {
  static std::map<int, std::string> made;
  if (auto it = made.find(files); it != made.end()) return it->second;
  testing::TempDir& dir = Installation();
  if (made.empty()) {
    dir.Write("_templates/lumopage.htm",
              "<html><script>var URLArray = []; var ImageDataArray = [];\n<#urlarray></script>\n"
              "<select><#dropdown></select><p><#urlcount> pages</p></html>\n");
    OverrideOwnModuleFileName(dir.Path("lumoweb.so"));
  }
  const std::string store = dir.Path("store" + std::to_string(files));
  const std::string folder = store + "/12";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < files - 3; ++i) {
    const std::string other = folder + "/2" + std::to_string(1000000 + i) + ".jpg";
    close(open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  const testing::TiffPage g4{.width = 1728, .height = 2200, .compression = testing::kTiffCcittG4, .bits = 1};
  testing::WriteTiff(folder + "/12345.tif", testing::SamePages(10, g4));
  testing::WriteTiff(folder + "/12345_b.tif", testing::SamePages(1, g4));
  dir.Write("store" + std::to_string(files) + "/12/12345.jpg", "jpeg");
  // What changed within the file system's timestamp granularity is not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  return made[files] = store + "/";
}

void SetCaches(bool on) {
  SetListingCacheBudget(on ? kDefaultListingCacheBytes : 0);
  SetImageInfoCacheBudget(on ? kDefaultImageInfoCacheBytes : 0);
  SetTemplateCacheBudget(on ? kDefaultTemplateCacheBytes : 0);
  SetKeptPagesBudget(on ? kDefaultKeptPagesBytes : 0);
}

bool PageIsComplete(const std::string& query) {
  FakeServer server({.path_info = "/ShowImage", .query = query,
                     .variables = {{"SERVER_PORT", "80"}, {"HTTP_HOST", "h"}, {"URL", "/scripts/lumoweb.dll"}}});
  return HttpExtensionProc(server.ecb()) == HSE_STATUS_SUCCESS &&
         server.body.find("URLArray[11]") != std::string::npos &&
         server.body.find("URLArray[12]") == std::string::npos;
}

// Arguments: the number of files in the folder, and whether the caches are on.
void BM_ListPage(benchmark::State& state) {
  const std::string query = "id=12345&ptn=**&src=" + Store(static_cast<int>(state.range(0)));
  // The first request makes the module instance, which sets the caches from its settings.
  PageIsComplete(query);
  SetCaches(state.range(1) != 0);
  for (auto _ : state) {
    if (!PageIsComplete(query)) {
      state.SkipWithError("the page is not complete");
      break;
    }
  }
  SetCaches(true);
}
BENCHMARK(BM_ListPage)
    ->ArgNames({"files", "cached"})
    ->Args({20, 1})
    ->Args({3000, 1})
    ->Args({300000, 1})
    ->Args({3000, 0})
    ->Args({20, 0})
    ->Unit(benchmark::kMicrosecond);

// The page of the 20-file folder with the caches on; argument: whether the activity log
// is on. The log starts empty and, over a run, fills to its bound and drops its oldest
// lines, as a long-running host's does.
void BM_ListPageLogging(benchmark::State& state) {
  const std::string query = "id=12345&ptn=**&src=" + Store(20);
  PageIsComplete(query);
  SetLogging(state.range(0) != 0);
  ClearLog();
  for (auto _ : state) {
    if (!PageIsComplete(query)) {
      state.SkipWithError("the page is not complete");
      break;
    }
  }
  SetLogging(false);
  ClearLog();
}
BENCHMARK(BM_ListPageLogging)->ArgName("logging")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

using GetInfo = int16_t (*)(const char*, int32_t, int32_t*, int32_t*, int16_t*, int32_t*, int16_t*, uint16_t*);

void BM_UnavoidableWorkUncached(benchmark::State& state) {
  const std::string folder = Store(3000) + "12";
  void* library = dlopen(LUMO_IMAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(dlerror());
  auto getinfo = reinterpret_cast<GetInfo>(dlsym(library, "getinfo"));
  const std::string tiff = folder + "/12345.tif";
  for (auto _ : state) {
    int matches = 0;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = readdir(dir)) matches += std::strncmp(entry->d_name, "12345", 5) == 0;
    closedir(dir);
    int32_t first = 0, second = 0, sixth = 0;
    int16_t compression = 0, pages = 0;
    uint16_t extra = 0;
    getinfo(tiff.c_str(), 0, &first, &second, &compression, &sixth, &pages, &extra);
    if (matches != 3 || pages != 10) {
      state.SkipWithError("unexpected store");
      break;
    }
  }
  dlclose(library);
}
BENCHMARK(BM_UnavoidableWorkUncached)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumo::viewer

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::RatioReporter reporter(lumo::bench::RatioReporter::Measure::kCpuTime);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  reporter.PrintRatio("BM_ListPageLogging/logging:1", "BM_ListPageLogging/logging:0", 1.5, true);
  benchmark::Shutdown();
  return 0;
}
