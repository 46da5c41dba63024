// One rectangle of a stored level (converter/decode/tiff_levels.h) as 8-bit pixels,
// through libvips's tiled loader, which decodes only the tiles under it: the bands and
// values that the whole-page decoding (render.h) gives the level's directory, for the
// levels ReadsRegions takes (converter/decode/level_region.h). Failure texts name what
// this read saw, never libvips's process-wide error buffer. Safe from any thread; each
// call works on its own images.
#pragma once

#include "converter/decode/level_region.h"
#include "converter/pages/decoded_pixels.h"
#include "converter/render/render.h"

namespace lumo::converter {

// Decodes the region of the level of the TIFF file open on fd (the descriptor stays open
// and its offset is not relied upon) into pixels. Refused before any pixel is read: a
// level ReadsRegions does not take, a region not inside the level, and one over
// kMaxPagePixels (too_large). A tile under the region that does not decode fails the read
// (no pixel is made up), the reason naming libtiff's message; damage in other tiles is
// never read.
RenderOutcome DecodeLevelRegion(int fd, const TiffLevel& level, const LevelRegion& region,
                                DecodedPixels& pixels);

}  // namespace lumo::converter
