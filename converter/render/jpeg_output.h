// JPEG encoding of decoded pixels where they lie, in the calling thread: a tile cut from
// a decoded page as it is needs no libvips pipeline, whose threads and write-behind
// buffer cost more than the encoding itself on a tile. The output is what libvips's own
// saver writes with "strip" at the same quality, byte for byte: baseline, 4:2:0 chroma
// for colour, no JFIF header or other metadata. Safe from any thread; the pixels are only
// read.
#pragma once

#include <string>

#include "converter/pages/decoded_pixels.h"

namespace lumo::converter {

// Appends the picture of the pixels (1 band gray or 3 bands RGB, padded as they say)
// encoded at quality (1-100) to out; false with the reason in error otherwise.
bool EncodeJpeg(const PixelRows& pixels, int quality, std::string& out, std::string& error);

}  // namespace lumo::converter
