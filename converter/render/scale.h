// Scaling a picture to exactly a given size with libvips. Reductions by more than half
// first take a whole-number box shrink, so that Lanczos 3 only reduces what is left, by a
// factor in (0.5, 1]: as sharp as Lanczos over the whole factor (within a fraction of a
// dB), at a fraction of its cost on a picture in memory. A picture enlarged along one
// axis only keeps the pixels of the other as they are (a fax page's columns). Colours
// under an alpha band are scaled premultiplied, so that transparent pixels do not bleed.
// libvips may round a side either way: the result is trimmed or padded (edge pixels
// repeated) to the size asked. A picture one pixel short of a side of at least 64 (a
// viewer's edge tile, or a level rounded down) is padded so too, not resampled: a
// resampling by a fraction of a percent costs as much as any and blurs every pixel.
#pragma once

#include <cstdint>
#include <string>

#include "converter/render/vips_image.h"

namespace lumo::converter {

// Whether `have` pixels hold a side asked as `want` pixels: all of them, or one short of a
// side of at least 64 (a viewer's edge tile asks for its size rounded up, and a pyramid's
// levels are rounded down), which repeating the last pixels makes up at no cost seen.
constexpr bool HoldsSide(std::uint32_t have, std::uint32_t want) {
  return have >= want || (have + 1 == want && want >= 64);
}

// Whether a picture of have_width x have_height is made width x height by repeating its
// last column or row (ScaleExactly), not by resampling it.
constexpr bool PadsToSize(std::uint32_t have_width, std::uint32_t have_height, std::uint32_t width,
                          std::uint32_t height) {
  return have_width <= width && have_height <= height && HoldsSide(have_width, width) &&
         HoldsSide(have_height, height);
}

// Scales image (8-bit) to width x height; on failure error says which step failed.
bool ScaleExactly(VipsImagePtr& image, std::uint32_t width, std::uint32_t height,
                  std::string& error);

}  // namespace lumo::converter
