// The output plan of one TIFF page: which decoding path reads it, how big the PNG will
// be (square pixels for differing resolutions, an optional width for thumbnails, never
// wider than the page as shown, the Orientation tag applied), what resolution the PNG
// states, and whether the page is refused as too large. Pure functions.
#pragma once

#include <cstdint>

#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

// A picture (or a page decoded at full size) with more pixels than this is refused
// before anything is decoded.
inline constexpr std::uint64_t kMaxPagePixels = 100'000'000;
// A page with more pixels than kMaxPagePixels is decoded only for a thumbnail, by the
// own path reducing it strip by strip, and only up to this many stored pixels.
inline constexpr std::uint64_t kMaxSourcePixels = 1'000'000'000;
// The largest "width" a request may ask for.
inline constexpr int kMaxRequestedWidth = 4096;

struct RenderPlan {
  TiffPageInfo page;
  // The picture before the orientation is applied (the stored axes) and after it.
  std::uint32_t scaled_width = 0, scaled_height = 0;
  std::uint32_t out_width = 0, out_height = 0;
  bool bilevel = false;
  // The converter's own decoding path (converter/decode/own_decode.h) rather than libvips, and
  // the whole-number box reduction it applies while decoding.
  bool own_path = false;
  std::uint32_t hshrink = 1, vshrink = 1;
  // The PNG's resolution, the same along both axes; 0 when the page states none.
  double pixels_per_mm = 0;
  bool too_large = false;  // see kMaxPagePixels and kMaxSourcePixels

  bool Scaled() const { return scaled_width != page.width || scaled_height != page.height; }
};

// Whether the own path decodes the page rather than libvips: bilevel pages, samples
// other than 8 or 16 bits, floating-point samples, CMYK without a colour profile, and
// pages over kMaxPagePixels; each only when its layout is one the own path reads.
bool OwnPathDecodes(const TiffPageInfo& page);

// The plan for a page; requested_width 0 means none. A page whose resolutions differ is
// stretched along its coarser axis, so that its pixels come out square; a requested
// width narrower than that picture as shown scales it down to exactly that width,
// keeping the aspect (the height rounded, at least 1).
RenderPlan PlanRender(const TiffPageInfo& page, int requested_width);

struct PageSize {
  std::uint32_t width = 0, height = 0;
};

// The page as shown at full size: square pixels, the Orientation tag applied.
PageSize ShownPageSize(const TiffPageInfo& page);

// The plan for the whole page as shown at the largest size within kMaxPagePixels: full
// size when it fits, otherwise reduced by a whole factor (own path only); too_large when
// no reduction fits.
RenderPlan PlanWholePage(const TiffPageInfo& page);

}  // namespace lumo::converter
