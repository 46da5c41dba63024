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
// A page wider or taller than this is refused before anything is read of its pixels.
inline constexpr std::uint32_t kMaxPageSide = 1'000'000;
// The largest "width" a request may ask for.
inline constexpr int kMaxRequestedWidth = 4096;

struct RenderPlan {
  TiffPageInfo page;
  // A SubIFD of page.directory that holds the page's pixels (libvips's "subifd": a stored
  // reduced level, converter/decode/tiff_levels.h), or -1 for the directory itself. Only
  // libvips decodes SubIFDs.
  int subifd = -1;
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
  bool too_large = false;  // see kMaxPageSide, kMaxPagePixels and kMaxSourcePixels

  bool Scaled() const { return scaled_width != page.width || scaled_height != page.height; }
};

// Whether the own path decodes the page rather than libvips: the layouts it takes at
// any size (OwnPathTakesLayout), and pages over kMaxPagePixels whose layout it reads.
bool OwnPathDecodes(const TiffPageInfo& page);

// The layouts libvips reads wrongly or not at all, which the own path decodes at any
// size: bilevel pages, samples other than 8 or 16 bits, floating-point samples, CMYK
// without a colour profile; each only when its layout is one the own path reads.
bool OwnPathTakesLayout(const TiffPageInfo& page);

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

// The plan for the whole page as shown at the largest size within kMaxPagePixels whose
// pixels (PixelBytes) fit max_pixel_bytes and whose decoding (PlannedBytes, kept as
// pixels) fits max_decode_bytes (0: any): full size when it fits, otherwise reduced by a
// whole factor; too_large when no reduction up to 1024 fits.
RenderPlan PlanWholePage(const TiffPageInfo& page, std::uint64_t max_pixel_bytes = 0,
                         std::uint64_t max_decode_bytes = 0);

// The bands of the 8-bit pixels a page decodes to: 1 gray or 3 colour, and an alpha band
// when the page has extra samples.
int ShownBands(const TiffPageInfo& page);

// The bytes of the planned picture's 8-bit pixels.
std::uint64_t PixelBytes(const RenderPlan& plan);

// What a decoding leaves: an encoded picture, or pixels kept in memory.
enum class DecodeOutput { kEncoded, kPixels };

// The most bytes the planned decoding holds at once, worked out before anything is
// allocated (converter/README.md states the rule): the stored page's strip or row of
// tiles (libtiff's copy and the decoder's), the own path's row, sums and reduced picture
// or libvips's lines, then the picture turned and encoded or kept.
std::uint64_t PlannedBytes(const RenderPlan& plan, DecodeOutput output);

// The same for a JPEG, PNG or GIF picture of that size and bands, decoded whole: the
// decoded pixels, a turned copy and the pixels kept.
std::uint64_t PlannedPictureBytes(std::uint32_t width, std::uint32_t height, int bands);

}  // namespace lumo::converter
