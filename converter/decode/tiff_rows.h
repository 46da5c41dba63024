// A page's rows, top to bottom, as libtiff decodes them, for the converter's own
// decoding path: a strip at a time (every plane of it), or a row of tiles at a time. At
// most one strip, or one row of tiles, is held at once, and never more than
// kMaxTiffAllocation bytes of it.
// Damage: a strip or tile is filled with white samples before libtiff decodes into
// it, so that when libtiff reports an error part way, the rows it did not reach stay
// white (as libtiff's RGBA reader shows them); a strip or tile it cannot read at all is
// white throughout. A strip counts as damaged when libtiff reports an error or a
// warning while decoding it (a fax decoder only warns of lines it had to cut or pad).
// One reader serves one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "converter/decode/sample_layout.h"
#include "converter/decode/tiff_handle.h"

namespace lumo::converter {

class TiffRowReader {
 public:
  // handle is at the page's directory and outlives the reader. Fails with the reason
  // when the page's strips or tiles cannot be read at all.
  Status Start(TiffHandle& handle, const SampleLayout& layout, std::uint32_t width,
               std::uint32_t height);

  // Moves to the next row; planes() then holds its data.
  void Next();
  const std::uint8_t* const* planes() const { return row_planes_.data(); }

  // Strips (or rows of tiles) read so far: in all, with a decoding error, and those of
  // which libtiff could not decode anything.
  int blocks() const { return blocks_read_; }
  int damaged_blocks() const { return damaged_blocks_; }
  int unreadable_blocks() const { return unreadable_blocks_; }
  // libtiff's first message for the first damaged block.
  const std::string& damage() const { return damage_; }

 private:
  void ReadBlock(std::uint32_t block);
  bool ReadTileRow(std::uint32_t block);

  TiffHandle* handle_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0, row_ = 0;
  bool tiled_ = false;
  std::uint8_t white_ = 0;  // the byte that fills a white block
  std::size_t planes_count_ = 1;
  std::uint32_t block_rows_ = 1;  // rows a strip or a row of tiles
  std::uint32_t tile_width_ = 0;
  std::size_t row_bytes_ = 0;     // of one plane
  std::int64_t current_block_ = -1;
  std::vector<std::vector<std::uint8_t>> blocks_;  // one a plane
  std::vector<std::uint8_t> tile_;
  std::vector<const std::uint8_t*> row_planes_;
  int blocks_read_ = 0, damaged_blocks_ = 0, unreadable_blocks_ = 0;
  std::string damage_;
};

}  // namespace lumo::converter
