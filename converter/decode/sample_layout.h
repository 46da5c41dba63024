// How the converter's own decoding path turns a page's samples into 8-bit pixels:
// n-bit integer samples (1 to 16 bits) scaled to 8 bits with rounding (a 4-bit value
// times 17), 32- and 64-bit floating-point samples clamped to 0..1 and scaled, for the
// photometric interpretations min-is-white, min-is-black, RGB, palette and CMYK, with
// an optional alpha sample. Colour rules, as libtiff's RGBA reader gives them:
//   min-is-white  inverted gray
//   palette       the colour map's 16-bit entries cut to 8 bits (a map whose entries
//                 all fit 8 bits is taken as it is)
//   CMYK          R = (255 - K) * (255 - C) / 255, likewise G from M and B from Y,
//                 without any colour profile
//   alpha         associated (premultiplied) alpha is divided out
// Output: 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA) bands a pixel. Pure functions.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

struct SampleLayout {
  int bits = 8;
  int samples = 1;         // samples a pixel, alpha and extras included
  int colour_samples = 1;  // 1 gray or palette, 3 RGB, 4 CMYK
  int out_bands = 1;
  bool floating = false;
  bool separate = false;  // one plane a sample
  bool alpha = false;
  bool associated = false;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::vector<std::uint8_t> scale;    // integer sample value to 8 bits (a palette: the index)
  std::vector<std::uint8_t> palette;  // 3 bytes an index
};

// Whether the own path reads the page's layout (its tags alone decide): at most eight
// samples beyond the colour samples.
bool OwnPathReadsLayout(const TiffPageInfo& page);

// The layout of the page at tif's current directory; fails with the reason when the own
// path cannot read it.
StatusOr<SampleLayout> MakeSampleLayout(TIFF* tif, const TiffPageInfo& page);

// Bytes of one row of one plane (all samples when contiguous, one when separate).
std::size_t PlaneRowBytes(const SampleLayout& layout, std::uint32_t width);

// Converts one row: planes[p] is the row's data in plane p (just planes[0] when
// contiguous) as libtiff decodes it; out receives width * out_bands bytes. scratch is
// working space kept between calls.
void ConvertRow(const SampleLayout& layout, const std::uint8_t* const* planes,
                std::uint32_t width, std::vector<std::uint8_t>& scratch, std::uint8_t* out);

}  // namespace lumo::converter
