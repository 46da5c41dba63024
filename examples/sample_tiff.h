// Writes the sample store's TIFF files with libtiff: one call writes every page of one
// file, each with its own size, resolution, compression and photometric kind. The
// caller owns the rasters; different files may be written from different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "examples/sample_raster.h"

namespace lumo::sample {

enum class PageKind {
  kBilevel,  // 1 bit per pixel, min-is-white, from the raster's dark samples
  kGray,     // 8-bit gray, min-is-black
  kRgb,      // 8-bit RGB, contiguous samples
};

struct TiffPageSpec {
  PageKind kind = PageKind::kGray;
  std::uint16_t compression = 1;  // a libtiff COMPRESSION_* code
  double x_dpi = 200, y_dpi = 200;
  bool reduced_resolution = false;  // a preview directory, not a page of its own
  const Raster* raster = nullptr;   // gray for kGray, RGB for kRgb, either for kBilevel
};

// Writes the pages to path in order, replacing any file there.
// Throws std::runtime_error naming the path and what failed.
void WriteTiff(const std::string& path, const std::vector<TiffPageSpec>& pages);

}  // namespace lumo::sample
