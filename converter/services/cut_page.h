// The pixels of one answer: a region of a stored page at a size, from the cheapest source
// that holds it at that resolution. A TIFF page shown as stored (orientation 1, square
// pixels) may hold reduced copies of itself (converter/decode/tiff_levels.h): the answer
// is made from the smallest stored level at or above the resolution asked. From that
// level, in order: its decoding kept in the decoded-page cache; for a tiled level, the
// tiles under the region alone when the region is at most kMaxRegionReadPixels there
// (a viewer's tile, a thumbnail of a small level), kept in the decoded-page cache as a
// page of its own, since a viewer asks for the same tiles again as it pans; otherwise the
// level decoded whole and kept with its halvings (converter/services/shown_page.h). A
// region read that fails (a damaged tile) or finds no room in the cache falls back to the
// whole decoding, which shows damage as white rows and reduces what does not fit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "converter/render/page_cut.h"
#include "converter/services/shown_page.h"

namespace lumo::converter {

// The largest region, in a level's pixels, read from its tiles rather than decoded whole.
inline constexpr std::uint64_t kMaxRegionReadPixels = 2048 * 2048;

struct CutPage {
  std::shared_ptr<const DecodedPage> source;  // what image reads from
  VipsImagePtr image;  // the region at the size asked, the page's bands, alpha kept
  std::optional<PixelRows> rows;  // image's pixels in source's, when cut or padded, not scaled
  int status = 200;    // 413, 500 or 503 when there is no image
  std::string error;
};

// The region of the page (in its full-size pixels) at exactly width x height.
CutPage CutStoredPage(const PageToDecode& page, const PageRegion& region, std::uint32_t width,
                      std::uint32_t height);

}  // namespace lumo::converter
