// The reductions of a decoded page: halvings of its pixels, each made from the one
// before with a 2 x 2 box filter (the last column or row of an odd side averages what it
// holds), down to the first that fits within one tile. Colours under an alpha band are
// averaged weighted by their alpha, so transparent pixels do not bleed into their
// neighbours. Together the reductions hold about a third of the page's bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "converter/pages/decoded_pixels.h"

namespace lumo::converter {

// The side within which the smallest reduction fits: the image service's tile.
inline constexpr std::uint32_t kPyramidTopSide = 512;

// The halvings of pixels, largest first; none when the pixels fit within kPyramidTopSide.
std::vector<DecodedPixels> MakeReductions(const DecodedPixels& pixels);

// The bytes the reductions of a width x height picture of `bands` bands hold.
std::uint64_t ReductionBytes(std::uint64_t width, std::uint64_t height, int bands);

// One halving, rounding up; exposed for tests.
DecodedPixels HalvePixels(const DecodedPixels& pixels);

}  // namespace lumo::converter
