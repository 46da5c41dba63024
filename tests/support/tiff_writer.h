// Writes small TIFF files with libtiff for tests and benchmarks: one call, one file of
// any number of pages, each page with its own size, compression, bit depth and a
// recognisable content pattern. Not thread-safe for one path; different paths may be
// written from different threads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo::testing {

// TIFF compression codes the writer handles.
inline constexpr std::uint16_t kTiffNone = 1;
inline constexpr std::uint16_t kTiffCcittG3 = 3;  // 1-bit pages only
inline constexpr std::uint16_t kTiffCcittG4 = 4;  // 1-bit pages only
inline constexpr std::uint16_t kTiffLzw = 5;
inline constexpr std::uint16_t kTiffDeflate = 8;
inline constexpr std::uint16_t kTiffPackBits = 32773;

// What a page shows; the page's index is mixed in so that pages differ.
enum class TiffPattern {
  kGradient,  // a diagonal ramp
  kChecker,   // 8 by 8 squares
  kStripes,   // one vertical stripe every 4 columns
  kBlank,     // all white
};

struct TiffPage {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t compression = kTiffNone;
  // 1 (bilevel, min-is-white), 8 (gray, min-is-black) or 24 (RGB, 3 samples of 8 bits).
  std::uint16_t bits = 8;
  TiffPattern pattern = TiffPattern::kGradient;
  // Marks the page as a reduced-resolution image (NewSubfileType bit 0).
  bool reduced_resolution = false;
};

struct TiffOptions {
  bool big_endian = false;
  bool big_tiff = false;
  double x_resolution = 200;  // dots per inch
  double y_resolution = 200;
  std::uint32_t rows_per_strip = 16;
};

// Writes the pages to path, in order, replacing any file there.
// Throws std::runtime_error naming the path and libtiff's message on failure.
void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages,
               const TiffOptions& options = {});

// count pages, all alike.
std::vector<TiffPage> SamePages(std::size_t count, const TiffPage& page = {});

}  // namespace lumo::testing
