// The tags of the directory a libtiff handle stands on, as the converter decodes by them:
// one reading shared by the page map (tiff_pages.h) and the stored levels of a page
// (tiff_levels.h). Works on the caller's handle only.
#pragma once

#include <tiffio.h>

#include <cstdint>

#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

// Fills every field of info from the current directory but directory and block_bytes.
void ReadTiffTags(TIFF* tif, TiffPageInfo& info);

// The bytes of one strip, or of one row of tiles and a tile, every plane of it, of the
// current directory whose tags info holds (TiffPageInfo::block_bytes).
std::uint64_t TiffBlockBytes(TIFF* tif, const TiffPageInfo& info);

}  // namespace lumo::converter
