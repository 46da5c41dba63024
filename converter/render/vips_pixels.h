// A libvips image as the converter's 8-bit pixels: the conversion every decoding applies
// (gray or RGB, alpha kept) and the pixels made whole in memory of their own. Shared by
// the whole-page decodings (render.h) and the region reads of stored levels
// (region_read.h), so that both give the same bands and values. Failures name the step
// only (vips_image.h).
#pragma once

#include <string>

#include "converter/pages/decoded_pixels.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {

// Makes image 8-bit gray or RGB, with its alpha band if it has one: CMYK with a profile
// through it to sRGB, other colour spaces by libvips's conversion, unknown ones by their
// first one or three bands. On failure error says which step failed.
bool ToEightBit(VipsImagePtr& image, std::string& error);

// Computes the image into memory of its own and hands it to pixels; on failure error
// says "libvips cannot decode the " + what + " into memory".
bool TakePixels(VipsImagePtr& image, const char* what, DecodedPixels& pixels,
                std::string& error);

}  // namespace lumo::converter
