/*
 * Decides whether a tiled TIFF level may be read one rectangle at a time, checks rectangles
 * against the level, prices such a read in bytes before anything is decoded, and asks libtiff why
 * the tiles failed. TilesUnder is shared by both ends: PlannedRegionBytes counts the tiles it
 * spans to price the read, and LibtiffRegionError walks the same tiles, so the logged cause comes
 * from the tiles that read touched.
 */
#include "converter/decode/level_region.h"

#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "converter/decode/render_plan.h"

namespace lumo::converter {
namespace {

// The bytes of one pixel as libvips's loader holds it: every band of the stored layout
// or of the shown one, whichever has more (YCbCr and palette pages load as RGB), in
// samples of the stored size (a palette's colour map entries are 16 bits).
std::uint64_t LoadedPixelBytes(const TiffPageInfo& info) {
  const std::uint64_t bands =
      std::max<std::uint64_t>(info.samples_per_pixel, static_cast<std::uint64_t>(ShownBands(info)));
  // Palette pages take 2 bytes a sample; others round their bits up to whole bytes, at least one,
  // so 1-bit gives 1 and 12-bit gives 2; with 3 bands, 16-bit samples give 6 bytes a pixel.
  const std::uint64_t sample =
      info.photometric == PHOTOMETRIC_PALETTE ? 2 : std::max(1u, (info.bits_per_sample + 7u) / 8u);
  return bands * sample;
}

}  // namespace

bool ReadsRegions(const TiffLevel& level) {
  const TiffPageInfo& info = level.info;
  // Width times height is worked out in 64 bits so that two large 32-bit sides cannot wrap before
  // the comparison.
  const bool huge = std::uint64_t{info.width} * info.height > kMaxPagePixels;
  // A side of zero is refused as well as one over kMaxPageSide.
  auto side = [](std::uint32_t length) { return length > 0 && length <= kMaxPageSide; };
  return level.tiled && side(level.tile_width) && side(level.tile_height) && side(info.width) &&
         side(info.height) && info.orientation == 1 && info.SquarePixels() &&
         !OwnPathTakesLayout(info) && (!huge || info.bits_per_sample == 8);
}

bool RegionInside(const TiffLevel& level, const LevelRegion& region) {
  // The ends are summed in 64 bits so that a large x plus width cannot wrap around and seem to lie
  // inside.
  return region.width >= 1 && region.height >= 1 &&
         std::uint64_t{region.x} + region.width <= level.info.width &&
         std::uint64_t{region.y} + region.height <= level.info.height;
}

TileSpan TilesUnder(const TiffLevel& level, const LevelRegion& region) {
  // One past the last tile along an axis, the region's end rounded up to whole tiles.
  auto end = [](std::uint32_t start, std::uint32_t length, std::uint32_t tile) {
    // Example: start 300, length 200, tile 256 gives (300 + 200 + 255) / 256 = 2, and the first
    // tile is 300 / 256 = 1, so only tile 1 is spanned.
    return static_cast<std::uint32_t>((std::uint64_t{start} + length + tile - 1) / tile);
  };
  // A zero tile side is taken as 1 so the division cannot fault; ReadsRegions refuses such levels
  // anyway.
  const std::uint32_t tw = std::max(level.tile_width, 1u), th = std::max(level.tile_height, 1u);
  return {region.x / tw, end(region.x, region.width, tw), region.y / th,
          end(region.y, region.height, th)};
}

std::uint64_t PlannedRegionBytes(const TiffLevel& level, const LevelRegion& region) {
  const std::uint64_t pixel = LoadedPixelBytes(level.info);
  const std::uint64_t tile = std::uint64_t{level.tile_width} * level.tile_height * pixel;
  const std::uint64_t area = std::uint64_t{region.width} * region.height;
  // Example with 3 bands of 8 bits (3 bytes a pixel), 256×256 tiles and a 300×200 region at (300,
  // 0): 2 tiles plus 2 gives 4 × 196608 = 786432, plus 60000 × 3 twice, which is 1146432 bytes.
  return (TilesUnder(level, region).Count() + 2) * tile + area * pixel +
         area * static_cast<std::uint64_t>(ShownBands(level.info));
}

std::string LibtiffRegionError(int fd, const TiffLevel& level, const LevelRegion& region) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = OpenTiffLevel(fd, level);
  if (!opened.ok()) return opened.status().message();
  const std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  const tmsize_t size = TIFFTileSize(tif);
  // A tile size over kMaxTiffAllocation is refused before the buffer is made, so a header claiming
  // a huge tile cannot make it that large.
  if (!TIFFIsTiled(tif) || size <= 0 || static_cast<std::uint64_t>(size) > kMaxTiffAllocation) {
    return "the level's tiles cannot be read";
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  const TileSpan span = TilesUnder(level, region);
  // Separate planes keep each band in its own tiles, so each tile position is read once per
  // sample; a contiguous layout has one plane.
  const std::uint16_t planes =
      level.info.planar == PLANARCONFIG_SEPARATE ? level.info.samples_per_pixel : 1;
  // Errors are counted from here on, so messages from opening the level are not given as the
  // tiles' cause; the handle's latest error is returned as soon as any tile adds one.
  const int errors_before = handle->ErrorCount();
  for (std::uint32_t row = span.first_row; row < span.end_row; ++row) {
    for (std::uint32_t column = span.first_column; column < span.end_column; ++column) {
      for (std::uint16_t plane = 0; plane < planes; ++plane) {
        const std::uint32_t tile = TIFFComputeTile(tif, column * level.tile_width,
                                                   row * level.tile_height, 0, plane);
        const bool read = TIFFReadEncodedTile(tif, tile, buffer.data(), size) >= 0;
        if (handle->ErrorCount() > errors_before) return handle->LatestError();
        // A failed read that reported nothing still gets a cause, naming the tile's index.
        if (!read) return "libtiff cannot read tile " + std::to_string(tile);
      }
    }
  }
  // Every tile under the region decoded without a reported error.
  return {};
}

}  // namespace lumo::converter
