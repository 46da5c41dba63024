// A decoded picture's pixels, made whole in memory: what the decoders hand on to the
// page cache and to the rendering of pictures. Immutable once made; shared freely.
#pragma once

#include <cstddef>
#include <memory>

namespace lumo::converter {

// 8-bit gray or RGB, with an alpha band when the picture has one, row after row.
struct DecodedPixels {
  std::shared_ptr<const unsigned char> data;
  std::size_t bytes = 0;
  int width = 0, height = 0, bands = 0;
};

// A rectangle of decoded pixels where they lie: `stride` bytes from the start of a row to
// the next. The picture they make repeats its last column `pad_right` and its last row
// `pad_bottom` times more.
struct PixelRows {
  const unsigned char* first = nullptr;
  std::size_t stride = 0;
  int width = 0, height = 0, bands = 0;
  int pad_right = 0, pad_bottom = 0;
};

}  // namespace lumo::converter
