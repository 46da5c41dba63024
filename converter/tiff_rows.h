// A page's rows, top to bottom, as libtiff decodes them, for the converter's own
// decoding path: row by row from contiguous strips, strip by strip (every plane) from
// separate planes, a row of tiles at a time from tiles. At most one strip, or one row
// of tiles, is held at once, and never more than kMaxTiffAllocation bytes of it.
// Damage: once libtiff reports an error while decoding a strip (or a row of tiles), the
// rest of it counts as damaged, row by row, and is not read further; the next strip is
// read afresh. One reader serves one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/sample_layout.h"
#include "converter/tiff_handle.h"

namespace lumo {

class TiffRowReader {
 public:
  // handle is at the page's directory and outlives the reader. False and the reason
  // when the page's strips or tiles cannot be read at all.
  bool Start(TiffHandle& handle, const SampleLayout& layout, std::uint32_t width,
             std::uint32_t height, std::string* error);

  // The next row: false when it is damaged; otherwise planes() holds its data.
  bool Next();
  const std::uint8_t* const* planes() const { return row_planes_.data(); }

  int good_rows() const { return good_rows_; }
  int damaged_rows() const { return damaged_rows_; }
  // libtiff's error for the first damaged row.
  const std::string& damage() const { return damage_; }

 private:
  bool ReadBlock(std::uint32_t block);
  bool ReadTileRow(std::uint32_t block);
  void Damaged(int mark);  // the error count before the failed read

  TiffHandle* handle_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0, row_ = 0;
  bool tiled_ = false, by_scanline_ = false;
  int planes_count_ = 1;
  std::uint32_t block_rows_ = 1;  // rows a strip or a row of tiles
  std::uint32_t tile_width_ = 0;
  std::size_t row_bytes_ = 0;     // of one plane
  std::int64_t current_block_ = -1;
  bool block_ok_ = false;
  std::vector<std::vector<std::uint8_t>> blocks_;  // one a plane
  std::vector<std::uint8_t> tile_;
  std::vector<const std::uint8_t*> row_planes_;
  int good_rows_ = 0, damaged_rows_ = 0;
  std::string damage_;
};

}  // namespace lumo
