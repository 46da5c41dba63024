// A region of a decoded page scaled to a size, cut from the smallest of the page's
// pixels and their reductions (converter/pages/pixel_pyramid.h) that holds the region at
// least at that resolution along both axes, and scaled from there (converter/render/scale.h):
// a thumbnail or a zoomed-out tile costs the pixels it is made of, not the page. The
// decoded page is only read, and must outlive the image made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "converter/pages/page_cache.h"
#include "converter/render/scale.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {

// A rectangle in the page's full-size pixels (DecodedPage::full_width, full_height),
// inside the page, at least one pixel.
struct PageRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// image: the region at exactly width x height, 8-bit, the page's bands (alpha kept);
// rows: its pixels in the page's when it is cut from them as they are, not scaled, its
// last column or row maybe repeated (else left alone). On failure error says which step failed.
bool CutScaled(const DecodedPage& page, const PageRegion& region, std::uint32_t width,
               std::uint32_t height, VipsImagePtr& image, std::optional<PixelRows>& rows,
               std::string& error);

}  // namespace lumo::converter
