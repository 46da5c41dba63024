/*
 * Builds fixtures by running image tools through the shell, and reads pages back with readers that
 * do not use the converter. Output runs a command through popen and collects its standard output,
 * throwing on a nonzero status; RunTool, MakeWithTools and ReadWithImageMagick are built on it.
 * Both readers return 3-band 8-bit Pixels: libtiff's from its packed RGBA raster, and
 * ImageMagick's from a binary PPM on its standard output. MaxDifference can then compare either
 * one with a decoded PNG, widening gray pictures to RGB through RgbAt. PngPixelsPerMetre walks the
 * PNG's chunks by itself.
 */
#include "tests/converter/reference_reader.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace lumo::testing {
namespace {

// What the shell command writes to standard output; throws when it fails, naming the
// command and what it wrote.
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  // release hands the stream to this pclose so that the deleter does not close it a second time;
  // pclose returns the command's status, and any nonzero status is an error.
  if (pclose(pipe.release()) != 0) {
    throw std::runtime_error(command + " failed: " + out.substr(0, 2000));
  }
  return out;
}

// The sample at (x, y, band) of a picture as RGB.
int RgbAt(const Pixels& p, int x, int y, int band) {
  // One- and two-band pictures repeat band 0 for R, G and B, so a gray 100 against RGB (100, 90,
  // 120) differs by at most 20.
  return p.bands < 3 ? p.At(x, y, 0) : p.At(x, y, band);
}

std::uint32_t BigEndian(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  // Most significant byte first: bytes 00 00 00 09 give 9.
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

// The subshell and 2>&1 route the tool's error messages into the output, so a failure's exception
// carries them.
void RunTool(const std::string& command) { Output("(" + command + ") 2>&1"); }

std::string ImageMagick() {
  // Debian's ImageMagick 6 under its own name, else whatever "convert" is.
  return access("/usr/bin/convert-im6.q16", X_OK) == 0 ? "/usr/bin/convert-im6.q16" : "convert";
}

std::string MakeWithTools(const std::string& command, const std::string& folder) {
  std::string expanded = command;
  const auto replace = [&expanded](const std::string& from, const std::string& to) {
    // Searching on from after the inserted text keeps a replacement from being searched again.
    for (size_t at = 0; (at = expanded.find(from, at)) != std::string::npos; at += to.size()) {
      expanded.replace(at, from.size(), to);
    }
  };
  replace("$IM", ImageMagick());
  replace("$IN", folder);
  RunTool(expanded);
  return folder + "/case.tif";
}

std::optional<Pixels> ReadWithRgbaReader(const std::string& path) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  char message[1024] = {};
  if (!tif || !TIFFRGBAImageOK(tif.get(), message)) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // The size is computed in size_t so that width times height does not overflow 32 bits.
  std::vector<std::uint32_t> raster(static_cast<size_t>(width) * height);
  // The reader goes on past damaged data (stop on error: 0), as viewers built on it do.
  TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  Pixels pixels;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  pixels.bands = 3;
  // Each raster word packs one pixel; the TIFFGet macros take out its red, green and blue, and
  // alpha is dropped.
  for (std::uint32_t abgr : raster) {
    pixels.samples.push_back(static_cast<std::uint8_t>(TIFFGetR(abgr)));
    pixels.samples.push_back(static_cast<std::uint8_t>(TIFFGetG(abgr)));
    pixels.samples.push_back(static_cast<std::uint8_t>(TIFFGetB(abgr)));
  }
  return pixels;
}

Pixels ReadWithImageMagick(const std::string& path) {
  const std::string ppm = Output(ImageMagick() + " '" + path +
                                 "[0]' -auto-orient -alpha off -depth 8 ppm:- 2>/dev/null");
  int width = 0, height = 0, max = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3 || max != 255) {
    throw std::runtime_error("ImageMagick gave no 8-bit PPM for " + path);
  }
  Pixels pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.bands = 3;
  // %n stores how many characters the header used; one more skips the single whitespace after the
  // maximum value, where the pixel bytes begin.
  const size_t start = static_cast<size_t>(used) + 1;
  pixels.samples.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
  if (pixels.samples.size() != static_cast<size_t>(width * height * 3)) {
    throw std::runtime_error("ImageMagick's PPM is short for " + path);
  }
  return pixels;
}

int MaxDifference(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int worst = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int band = 0; band < 3; ++band) {
        worst = std::max(worst, std::abs(RgbAt(a, x, y, band) - RgbAt(b, x, y, band)));
      }
    }
  }
  return worst;
}

std::optional<std::pair<unsigned, unsigned>> PngPixelsPerMetre(const std::string& png) {
  // Chunks start after the 8-byte signature; each one is a 4-byte length, a 4-byte type, the data
  // and a 4-byte CRC, hence the step of 12 plus length. A pHYs chunk's 9 bytes hold x and y pixels
  // per unit and a unit byte, which is not read.
  for (size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    if (png.compare(at + 4, 4, "pHYs") == 0 && length == 9) {
      return std::make_pair(BigEndian(png, at + 8), BigEndian(png, at + 12));
    }
    at += 12 + length;
  }
  return std::nullopt;
}

}  // namespace lumo::testing
