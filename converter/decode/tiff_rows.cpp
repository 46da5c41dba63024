/*
 * Hands out a page's rows top to bottom from strips or tiles, one block at a time. Start records
 * the geometry, checks that libtiff's sizes match the layout, and sizes one block buffer per
 * plane. Each Next moves on one row. When the row falls in a new block it calls ReadBlock, which
 * fills the block with white, decodes strips or a row of tiles into it, and counts damage from new
 * handle messages. Start must come before any Next.
 */
#include "converter/decode/tiff_rows.h"

#include <algorithm>
#include <cstring>

namespace lumo::converter {

Status TiffRowReader::Start(TiffHandle& handle, const SampleLayout& layout, std::uint32_t width,
                            std::uint32_t height) {
  handle_ = &handle;
  TIFF* tif = handle.get();
  width_ = width;
  height_ = height;
  // Separate planes get one buffer per sample; contiguous samples share one.
  planes_count_ = layout.separate ? static_cast<std::size_t>(layout.samples) : 1;
  row_bytes_ = PlaneRowBytes(layout, width);
  tiled_ = TIFFIsTiled(tif);
  if (tiled_) {
    std::uint32_t tile_height = 0;
    // A tile row must hold exactly tile_width × bits × samples bits: 256 pixels of three 8-bit
    // samples is 768 bytes.
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width_) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) || tile_width_ == 0 ||
        tile_height == 0 || static_cast<std::size_t>(TIFFTileRowSize(tif)) * 8 !=
                                static_cast<std::size_t>(tile_width_) * static_cast<std::size_t>(layout.bits) *
                                    (layout.separate ? 1u : static_cast<std::size_t>(layout.samples))) {
      return Status::Error("the page's tiles are malformed");
    }
    block_rows_ = tile_height;
  } else {
    std::uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    block_rows_ = std::clamp<std::uint32_t>(rows_per_strip, 1, std::max<std::uint32_t>(height, 1));
    // Strips are decoded straight into rows of row_bytes_, so libtiff's scanline must be that
    // size.
    if (static_cast<std::size_t>(TIFFScanlineSize64(tif)) != row_bytes_) {
      return Status::Error("the page's rows are not the size its tags state");
    }
  }
  // For example, 64 rows × 3000 bytes × 1 plane = 192000 bytes.
  const std::uint64_t block_bytes =
      static_cast<std::uint64_t>(block_rows_) * row_bytes_ * planes_count_;
  if (block_bytes > kMaxTiffAllocation) {
    return Status::Error("a strip or row of tiles needs " + std::to_string(block_bytes) +
                         " bytes, more than " + std::to_string(kMaxTiffAllocation));
  }
  blocks_.assign(planes_count_, std::vector<std::uint8_t>(block_bytes / planes_count_));
  row_planes_.assign(planes_count_, nullptr);
  // One tile buffer is reused for every tile.
  if (tiled_) tile_.resize(static_cast<std::size_t>(TIFFTileSize64(tif)));
  // White: all ones where the largest value is white, all zeros where zero is.
  const bool ones = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                    layout.photometric == PHOTOMETRIC_RGB;
  // MinIsBlack and RGB have white at their largest value. Floating samples and the other
  // photometrics get zeros.
  white_ = ones && !layout.floating ? 0xFF : 0x00;
  return Status();
}

bool TiffRowReader::ReadTileRow(std::uint32_t block) {
  TIFF* tif = handle_->get();
  const std::size_t tile_row_bytes = static_cast<std::size_t>(TIFFTileRowSize64(tif));
  // The last block may be short: height 1000 with 256-row tiles leaves 1000 − 768 = 232 rows in
  // block 3.
  const std::uint32_t rows = std::min(block_rows_, height_ - block * block_rows_);
  for (std::size_t p = 0; p < planes_count_; ++p) {
    for (std::uint32_t x = 0, column = 0; x < width_; x += tile_width_, ++column) {
      if (TIFFReadTile(tif, tile_.data(), x, block * block_rows_, 0, static_cast<std::uint16_t>(p)) < 0) {
        return false;
      }
      // Tile `column` starts at column × tile_row_bytes in the row, and the last tile is cut to
      // the row's remaining bytes.
      const std::size_t offset = column * tile_row_bytes;
      const std::size_t bytes = std::min(tile_row_bytes, row_bytes_ - offset);
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::memcpy(blocks_[p].data() + r * row_bytes_ + offset, tile_.data() + r * tile_row_bytes,
                    bytes);
      }
    }
  }
  return true;
}

void TiffRowReader::ReadBlock(std::uint32_t block) {
  TIFF* tif = handle_->get();
  // Whatever a failed or partial read leaves undecoded shows as white.
  for (auto& plane : blocks_) std::fill(plane.begin(), plane.end(), white_);
  // Messages past this count were reported while reading this block.
  const int mark = handle_->MessageCount();
  bool read = true;
  if (tiled_) {
    read = ReadTileRow(block);
  } else {
    const std::uint32_t strips_per_plane = (height_ + block_rows_ - 1) / block_rows_;
    for (std::size_t p = 0; p < planes_count_ && read; ++p) {
      // With separate planes, plane p's strips follow the strips of the planes before it.
      const std::uint32_t strip = static_cast<std::uint32_t>(p) * strips_per_plane + block;
      read = TIFFReadEncodedStrip(tif, strip, blocks_[p].data(),
                                  static_cast<tmsize_t>(blocks_[p].size())) >= 0;
    }
  }
  ++blocks_read_;
  // A block counts as clean only when it was read and libtiff said nothing more.
  if (read && handle_->MessageCount() == mark) return;
  ++damaged_blocks_;
  if (!read) ++unreadable_blocks_;
  if (damage_.empty()) {
    // Only the first damage is described: the first new message, or a generic reason when libtiff
    // failed without one.
    damage_ = handle_->MessageCount() != mark ? handle_->Message(mark)
                                              : "the page's data cannot be read";
  }
}

void TiffRowReader::Next() {
  const std::uint32_t row = row_++;
  const std::uint32_t block = row / block_rows_;
  if (block != current_block_) {
    current_block_ = block;
    ReadBlock(block);
  }
  // The row's place within its block: with 64-row blocks, row 130 is row 2 of block 2.
  const std::size_t offset = (row - block * block_rows_) * row_bytes_;
  for (std::size_t p = 0; p < planes_count_; ++p) row_planes_[p] = blocks_[p].data() + offset;
}

}  // namespace lumo::converter
