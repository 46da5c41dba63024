/*
 * Writes multi-page TIFF test files through libtiff. WriteTiff opens the file with its own error
 * and warning handlers. WritePage then sets each page's tags and emits its rows, which PageRow
 * builds from PatternValue samples packed to the page's bit depth. Each page ends with a directory
 * write, so every tag is set again for the next page. The first libtiff error text is collected in
 * a string owned by WriteTiff and added to the exception message.
 */
#include "tests/support/tiff_writer.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace lumo::testing {
namespace {

// Keeps the first libtiff error of one handle for the exception's message.
int KeepError(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  // user_data is WriteTiff's error string; a later error leaves the first, usually the cause, in
  // place.
  auto* message = static_cast<std::string*>(user_data);
  if (message->empty()) {
    char buffer[512];
    // vsnprintf cuts messages longer than 511 characters to fit the buffer.
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    *message = std::string(module ? module : "libtiff") + ": " + buffer;
  }
  // A nonzero return tells libtiff the error has been handled, so its global handler is not also
  // called.
  return 1;
}

// Warnings are dropped so they neither print nor reach the kept error text.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The sample value (0 black .. 255 white) of one pixel.
std::uint8_t PatternValue(TiffPattern pattern, std::uint32_t x, std::uint32_t y, std::size_t page) {
  switch (pattern) {
    case TiffPattern::kGradient:
      // The ramp wraps every 256 steps and each page shifts it by 37: x = 1, y = 2 on page 1 gives
      // 40.
      return static_cast<std::uint8_t>((x + y + page * 37) & 0xFF);
    case TiffPattern::kChecker:
      // The page parity is added, so odd pages swap the black and white squares.
      return ((x / 8 + y / 8 + page) % 2) ? 255 : 0;
    case TiffPattern::kStripes:
      // Columns with (x + page) % 4 == 0 are black: x = 0, 4, 8 on page 0, and x = 3, 7 on page 1.
      return ((x + page) % 4 == 0) ? 0 : 255;
    case TiffPattern::kBlank:
      return 255;
  }
  // Reached only for a value outside the four enumerators.
  return 255;
}

std::vector<std::uint8_t> PageRow(const TiffPage& page, std::size_t index, std::uint32_t y) {
  std::vector<std::uint8_t> row;
  if (page.bits == 1) {
    // Eight pixels go in each byte, leftmost in the high bit, and rows are padded to a whole byte:
    // width 10 gives 2 bytes, and pixel 9 sets 0x40 in the second.
    row.assign((page.width + 7) / 8, 0);
    for (std::uint32_t x = 0; x < page.width; ++x) {
      // Min-is-white: a set bit is black.
      if (PatternValue(page.pattern, x, y, index) < 128) row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
  } else if (page.bits == 8) {
    row.resize(page.width);
    for (std::uint32_t x = 0; x < page.width; ++x) row[x] = PatternValue(page.pattern, x, y, index);
  } else {
    // Any depth other than 1 or 8 lands here, but WritePage has refused all but 24. Red is the
    // sample, green its inverse and blue its half: 200 gives 200, 55, 100.
    row.resize(std::size_t{page.width} * 3);
    for (std::uint32_t x = 0; x < page.width; ++x) {
      std::uint8_t v = PatternValue(page.pattern, x, y, index);
      row[x * 3] = v;
      row[x * 3 + 1] = static_cast<std::uint8_t>(255 - v);
      row[x * 3 + 2] = static_cast<std::uint8_t>(v / 2);
    }
  }
  return row;
}

void WritePage(TIFF* tif, const TiffPage& page, std::size_t index, const TiffOptions& options) {
  if (page.bits != 1 && page.bits != 8 && page.bits != 24) {
    throw std::runtime_error("unsupported bit depth " + std::to_string(page.bits));
  }
  bool bilevel = page.bits == 1;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.reduced_resolution ? FILETYPE_REDUCEDIMAGE : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  // 24-bit pages are three 8-bit samples per pixel, so BitsPerSample is 8 for them as well.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.bits == 24 ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               bilevel ? PHOTOMETRIC_MINISWHITE
                       : (page.bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, options.rows_per_strip);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, options.x_resolution);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, options.y_resolution);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // Rows go out top to bottom, one scanline each; sample 0 because the samples are interleaved.
  for (std::uint32_t y = 0; y < page.height; ++y) {
    std::vector<std::uint8_t> row = PageRow(page, index, y);
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
      throw std::runtime_error("cannot write row " + std::to_string(y));
    }
  }
  // Writing the directory closes this page, so the next TIFFSetField calls describe a fresh one.
  if (!TIFFWriteDirectory(tif)) throw std::runtime_error("cannot write directory");
}

}  // namespace

void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages,
               const TiffOptions& options) {
  // Declared before both handles so it outlives them; KeepError writes into it.
  std::string error;
  // The unique_ptrs free the options and close the file on every path, including throws; tif,
  // declared later, is destroyed first.
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> open_options(
      TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(open_options.get(), KeepError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(open_options.get(), IgnoreWarning, nullptr);
  // The mode is "w" plus byte order plus an optional BigTIFF flag, e.g. "wb8" for big_endian and
  // big_tiff, or "wl" for the defaults.
  std::string mode = "w";
  mode += options.big_endian ? "b" : "l";
  if (options.big_tiff) mode += "8";
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), mode.c_str(), open_options.get()),
                                             TIFFClose);
  try {
    // TIFFOpenExt returns null on failure; any reason libtiff gave is already in error.
    if (!tif) throw std::runtime_error("cannot create the file");
    for (std::size_t i = 0; i < pages.size(); ++i) WritePage(tif.get(), pages[i], i, options);
  } catch (const std::runtime_error& e) {
    // Only runtime_error is wrapped, as in WriteTiff "a.tif": cannot write row 3 (module: text).
    // libtiff's text is added only when one was kept.
    throw std::runtime_error("WriteTiff \"" + path + "\": " + e.what() +
                             (error.empty() ? "" : " (" + error + ")"));
  }
}

std::vector<TiffPage> SamePages(std::size_t count, const TiffPage& page) {
  // A count of 0 gives an empty vector.
  return std::vector<TiffPage>(count, page);
}

}  // namespace lumo::testing
