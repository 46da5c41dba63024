// The image list page's whole handler for an id with three matching files (one a
// 10-page TIFF) in a folder of 3,000 files, beside the work no implementation can avoid:
// one scan of the folder with readdir and the image library's "getinfo" on the TIFF.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "isapi/httpext.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace lumo {
namespace {

using testing::FakeServer;

// A store folder "12/" with 2,997 other files and the id's three.
struct Store {
  testing::TempDir dir;
  std::string folder;

  Store() {
    folder = dir.Path("store/12");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2997; ++i) dir.Write("store/12/1" + std::to_string(20000 + i) + ".jpg", "x");
    testing::WriteTiff(folder + "/12345.tif", testing::SamePages(10, {.width = 1728, .height = 2200, .compression = testing::kTiffCcittG4, .bits = 1}));
    dir.Write("store/12/12345.jpg", "jpeg");
    dir.Write("store/12/12345_b.png", "png");
    dir.Write("_templates/lumopage.htm",
              "<html><script>var URLArray = []; var ImageDataArray = [];\n<#urlarray></script>\n"
              "<select><#dropdown></select><p><#urlcount> pages</p></html>\n");
    OverrideOwnModuleFileName(dir.Path("lumoweb.so"));
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

using GetInfo = int16_t (*)(const char*, int32_t, int32_t*, int32_t*, int16_t*, int32_t*, int16_t*, uint16_t*);

void BM_ListPageHandler(benchmark::State& state) {
  Store& store = TheStore();
  const std::string query = "id=12345&ptn=**&src=" + store.dir.Path("store") + "/";
  for (auto _ : state) {
    FakeServer server({.path_info = "/ShowImage", .query = query,
                       .variables = {{"SERVER_PORT", "80"}, {"HTTP_HOST", "h"}, {"URL", "/scripts/lumoweb.dll"}}});
    if (HttpExtensionProc(server.ecb()) != HSE_STATUS_SUCCESS || server.body.find("URLArray[11]") == std::string::npos) {
      state.SkipWithError("the page is not complete");
      break;
    }
  }
}
BENCHMARK(BM_ListPageHandler)->Unit(benchmark::kMicrosecond);

void BM_UnavoidableWork(benchmark::State& state) {
  Store& store = TheStore();
  void* library = dlopen(LUMO_IMAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw std::runtime_error(dlerror());
  auto getinfo = reinterpret_cast<GetInfo>(dlsym(library, "getinfo"));
  const std::string tiff = store.folder + "/12345.tif";
  for (auto _ : state) {
    int matches = 0;
    DIR* dir = opendir(store.folder.c_str());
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
BENCHMARK(BM_UnavoidableWork)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumo
