// One rectangle of a stored level (tiff_levels.h), read through the tiles under it
// rather than by decoding the whole page: whether a level may be read so, whether a
// rectangle lies in it, the bytes such a read holds at once (worked out before anything
// is decoded, for the decoding memory), and libtiff's reason when its tiles fail.
// Pure functions but the last, which reads with pread only; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "converter/decode/tiff_levels.h"

namespace lumo::converter {

// A rectangle in the level's stored pixels.
struct LevelRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Whether regions of the level may be read from its tiles, with the bands and values the
// whole-page path gives its directory: a tiled level, its sides and its tiles' at most
// kMaxPageSide, orientation 1 (the stored rectangle is the one shown), square pixels,
// and a layout libvips reads right (not one OwnPathTakesLayout names). Over kMaxPagePixels the whole-page path is the own path,
// which rounds 16-bit samples where libvips cuts them: there only 8-bit samples qualify.
bool ReadsRegions(const TiffLevel& level);

// Whether the region is a rectangle of at least one pixel inside the level.
bool RegionInside(const TiffLevel& level, const LevelRegion& region);

// The first and one past the last tile column and row under the region (inside the
// level, of a tiled level).
struct TileSpan {
  std::uint32_t first_column = 0, end_column = 0, first_row = 0, end_row = 0;
  std::uint64_t Count() const {
    return std::uint64_t{end_column - first_column} * (end_row - first_row);
  }
};
TileSpan TilesUnder(const TiffLevel& level, const LevelRegion& region);

// The most bytes reading the region (inside the level, of a level ReadsRegions takes)
// holds at once: every tile under it as libvips keeps it decoded, one tile twice more
// (libtiff's buffer and the decoder's), the region once in the stored samples (the
// lines libvips's conversion keeps) and its 8-bit pixels.
std::uint64_t PlannedRegionBytes(const TiffLevel& level, const LevelRegion& region);

// libtiff's first error while decoding the tiles under the region of the level in the
// file open on fd, or empty when it reports none: the cause to log when libvips failed.
std::string LibtiffRegionError(int fd, const TiffLevel& level, const LevelRegion& region);

}  // namespace lumo::converter
