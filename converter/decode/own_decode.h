// The converter's own decoding path, for the pages libvips does not read, or reads
// wrongly (see converter/README.md): libtiff decodes the strips or tiles (every
// compression libtiff knows), converter/decode/sample_layout.h makes 8-bit pixels of them, and
// the rows are reduced by whole-number box factors as they arrive, so that a thumbnail
// of a huge page holds only one strip and the reduced picture. Rows libtiff does not
// reach in damaged data come out white (see converter/decode/tiff_rows.h). Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

struct OwnPicture {
  std::vector<std::uint8_t> pixels;  // row by row, `bands` bytes a pixel
  std::uint32_t width = 0, height = 0;
  int bands = 1;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
  // Strips (or rows of tiles) in all and with damaged data, and libtiff's first error.
  int blocks = 0;
  int damaged_blocks = 0;
  std::string damage;
};

// Whether the sums of one hshrink x vshrink block of 8-bit samples fit 32 bits: the
// reduction then keeps 4 bytes a sample of its row of blocks, 8 otherwise.
constexpr bool BlockSumsFit32(std::uint32_t hshrink, std::uint32_t vshrink) {
  return std::uint64_t{hshrink} * vshrink * 255 <= 0xFFFF'FFFFu;
}

// Decodes the page of the TIFF file open on fd, each hshrink x vshrink block of stored
// pixels averaged into one (1 x 1: the page itself; edge blocks average what they
// hold). Fails with the reason when the page's layout is not read here, or when libtiff
// decodes none of its strips or tiles.
StatusOr<OwnPicture> DecodeWithOwnPath(int fd, const TiffPageInfo& page, std::uint32_t hshrink,
                                       std::uint32_t vshrink);

// libtiff's first error while decoding every strip or tile of the page at `directory`
// of the file on fd (for any layout), or empty when it reports none: the cause to log
// when another decoder failed.
std::string LibtiffDecodeError(int fd, int directory);

}  // namespace lumo::converter
