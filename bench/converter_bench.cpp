// The converter against the bare library calls, each pair under the same libvips
// settings (cache off, one thread); the program prints each pair's ratio, the target
// being at most 1.2, and the process's peak resident memory so far after each run.
//   fax      page 2 of a 10-page fax-sized TIFF (1728 x 2200, CCITT G4, 200 x 200 dpi)
//            as PNG: a whole request through HttpExtensionProc (dispatch, confinement,
//            page map, caching headers, the own decoding path) against libvips loading
//            the page and saving a 1-bit PNG.
//   4-bit    an A4 page at 300 dpi of 4-bit RGB (2480 x 3508, LZW) as PNG: the request
//            against libtiff reading its strips, the samples unpacked (times 17) and
//            libvips saving the PNG.
//   1200dpi  a 300-wide thumbnail of a 1200-dpi letter page (10200 x 13200, CCITT G4):
//            the request (strip by strip reduction) against libvips's thumbnail call.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/decoder_setup.h"
#include "bench/ratio_reporter.h"
#include "converter/render/render.h"
#include "isapi/httpext.h"
#include "tests/support/fake_server.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace {

constexpr int kPage = 1;  // the second page, 0-based as in the list page's links

std::unique_ptr<TIFF, void (*)(TIFF*)> OpenForWriting(const std::string& path) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
  if (!tif) throw std::runtime_error("cannot write " + path);
  return tif;
}

// A 4-bit RGB page of colour bands, LZW.
void WriteFourBitRgb(const std::string& path, std::uint32_t width, std::uint32_t height) {
  auto tif = OpenForWriting(path);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 4);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<std::uint8_t> row((width * 12 + 7) / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned samples[3] = {(x / 64) % 16, (y / 64) % 16, ((x + y) / 128) % 16};
      for (std::size_t s = 0; s < 3; ++s) {
        const std::size_t nibble = x * 3u + s;
        std::uint8_t& byte = row[nibble / 2];
        byte = nibble % 2 ? static_cast<std::uint8_t>((byte & 0xF0) | samples[s])
                          : static_cast<std::uint8_t>(samples[s] << 4);
      }
    }
    TIFFWriteScanline(tif.get(), row.data(), y, 0);
  }
}

// A 1200-dpi letter page, CCITT G4, white with a black box and some lines.
void WriteLetterPage(const std::string& path) {
  const std::uint32_t width = 10200, height = 13200;
  auto tif = OpenForWriting(path);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 1200.0f);
  TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 1200.0f);
  TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint8_t> row(width / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    if (y >= 1200 && y < 3600) std::fill(row.begin() + 150, row.begin() + 600, 0xFF);
    if (y % 200 < 12) std::fill(row.begin() + 150, row.end() - 150, 0xFF);
    TIFFWriteScanline(tif.get(), row.data(), y, 0);
  }
}

double PeakRssMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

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
    WriteFourBitRgb(FourBitPath(), 2480, 3508);
    WriteLetterPage(LetterPath());
    std::ofstream(dir_ + "/pixconv.inf")
        << "getsource=" << dir_ << "/\r\n" << lumo::bench::SetUpDecoders(dir_);
    lumo::OverrideOwnModuleFileName(dir_ + "/pixconv.so");
  }
  ~Installation() {
    lumo::OverrideOwnModuleFileName("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string TiffPath() const { return dir_ + "/fax10.tif"; }
  std::string FourBitPath() const { return dir_ + "/rgb4.tif"; }
  std::string LetterPath() const { return dir_ + "/letter1200.tif"; }

 private:
  std::string dir_;
};

const Installation& TheInstallation() {
  static Installation installation;
  return installation;
}

// One request through the converter's entry point.
void RunRequest(benchmark::State& state, const std::string& path, const std::string& extra) {
  const std::string query = "filename=" + path + extra;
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
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}

// Saves the image as PNG, and unreferences it; false when libvips fails.
bool SavePng(benchmark::State& state, VipsImage* image, int bitdepth, size_t& bytes) {
  void* buffer = nullptr;
  size_t length = 0;
  int failed = vips_pngsave_buffer(image, &buffer, &length, "bitdepth", bitdepth, nullptr);
  g_object_unref(image);
  if (failed) {
    state.SkipWithError(vips_error_buffer());
    return false;
  }
  bytes = length;
  benchmark::DoNotOptimize(buffer);
  g_free(buffer);
  return true;
}

bool VipsStarted(benchmark::State& state) {
  const lumo::Status started = lumo::converter::StartVips();  // the converter's libvips settings
  if (started.ok()) return true;
  state.SkipWithError(started.message().c_str());
  return false;
}

// The thumbnail first, so that its peak memory is not hidden by a larger run before it.
void BM_Converter1200dpi(benchmark::State& state) {
  RunRequest(state, TheInstallation().LetterPath(), "&width=300");
}
BENCHMARK(BM_Converter1200dpi)->Unit(benchmark::kMillisecond);

void BM_Bare1200dpi(benchmark::State& state) {
  if (!VipsStarted(state)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    VipsImage* image = nullptr;
    if (vips_thumbnail(TheInstallation().LetterPath().c_str(), &image, 300, "height", 100000,
                       nullptr)) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!SavePng(state, image, 8, bytes)) break;
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_Bare1200dpi)->Unit(benchmark::kMillisecond);

void BM_Converter4bit(benchmark::State& state) {
  RunRequest(state, TheInstallation().FourBitPath(), "");
}
BENCHMARK(BM_Converter4bit)->Unit(benchmark::kMillisecond);

void BM_Bare4bit(benchmark::State& state) {
  if (!VipsStarted(state)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(TheInstallation().FourBitPath().c_str(), "r"),
                                               TIFFClose);
    std::uint32_t width = 0, height = 0, rows = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows);
    std::vector<std::uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif.get())));
    std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    const size_t row_bytes = (width * 12 + 7) / 8;
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
      TIFFReadEncodedStrip(tif.get(), s, strip.data(), static_cast<tmsize_t>(strip.size()));
      for (std::uint32_t r = 0; r < rows && s * rows + r < height; ++r) {
        const std::uint8_t* in = strip.data() + r * row_bytes;
        std::uint8_t* out = pixels.data() + (static_cast<size_t>(s) * rows + r) * width * 3;
        for (size_t i = 0; i < width * 3u; ++i) {
          out[i] = static_cast<std::uint8_t>(((in[i / 2] >> (i % 2 ? 0 : 4)) & 15) * 17);
        }
      }
    }
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(),
                                                  static_cast<int>(width),
                                                  static_cast<int>(height), 3, VIPS_FORMAT_UCHAR);
    if (!SavePng(state, image, 8, bytes)) break;
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
BENCHMARK(BM_Bare4bit)->Unit(benchmark::kMillisecond);

void BM_Converter(benchmark::State& state) {
  RunRequest(state, TheInstallation().TiffPath(), "&page=" + std::to_string(kPage));
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);

void BM_BareVips(benchmark::State& state) {
  if (const lumo::Status started = lumo::converter::StartVips(); !started.ok()) {
    state.SkipWithError(started.message().c_str());  // the converter's libvips settings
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumo::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_Converter", "BM_BareVips"},
      {"BM_Converter4bit", "BM_Bare4bit"},
      {"BM_Converter1200dpi", "BM_Bare1200dpi"}};
  for (const auto& [ours, bare] : pairs) reporter.PrintRatio(ours, bare, 1.2, true);
  benchmark::Shutdown();
  return 0;
}
