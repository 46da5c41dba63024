/*
 * Reads the tags of the directory a libtiff handle stands on into a TiffPageInfo, putting defaults
 * in for tags that are absent, and works out how big a buffer one decoding block needs.
 * TiffBlockBytes uses the height, planar and samples-per-pixel fields that ReadTiffTags fills, so
 * the tags are read first.
 */
#include "converter/decode/tiff_tags.h"

#include <algorithm>

namespace lumo::converter {

std::uint64_t TiffBlockBytes(TIFF* tif, const TiffPageInfo& info) {
  // Separate planes keep each sample in its own plane, and libtiff's scanline size is then one
  // sample's row, so a block holds one scanline for each plane.
  const std::uint64_t planes = info.planar == PLANARCONFIG_SEPARATE ? info.samples_per_pixel : 1;
  const std::uint64_t row = TIFFScanlineSize64(tif);
  if (TIFFIsTiled(tif)) {
    std::uint32_t tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    // A row of tiles, tile_height scanlines in every plane, plus one tile's bytes to decode a tile
    // into. Example: tiles 256 high, 3000-byte scanline, one plane, 196608-byte tile: 768000 +
    // 196608 = 964608.
    return std::uint64_t{tile_height} * row * planes + TIFFTileSize64(tif);
  }
  std::uint32_t rows_per_strip = info.height;
  // Clamped so that a zero or an oversized value cannot make a block empty or larger than the
  // image. Example: height 100 with rows per strip 4294967295 gives 100 rows.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  return std::uint64_t{std::clamp<std::uint32_t>(rows_per_strip, 1, std::max(info.height, 1u))} *
         row * planes;
}

void ReadTiffTags(TIFF* tif, TiffPageInfo& info) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samples_per_pixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &info.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &info.ink_set);
  // A page without the tag is read as min-is-white.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric)) {
    info.photometric = PHOTOMETRIC_MINISWHITE;
  }
  std::uint16_t orientation = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  // Values outside 1 to 8 count as 1.
  info.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  // Only the first extra sample's kind is kept, and first_extra is left untouched when there is
  // none.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
    info.first_extra = extra[0];
  }
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  // A profile of zero length counts as none.
  info.has_icc_profile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc_length > 0;
  float x = 0, y = 0;
  // Resolutions of zero or less leave the fields as they were.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && x > 0) info.x_resolution = x;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && y > 0) info.y_resolution = y;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &info.resolution_unit);
}

}  // namespace lumo::converter
