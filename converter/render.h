// Rendering one TIFF page as PNG with libvips: the plan (output size: square pixels for
// differing resolutions, an optional width for thumbnails, never wider than the page)
// and the rendering itself. libvips is started once per process and never shut down;
// its operation cache is off and each rendering runs on one thread. Safe from any
// thread; each call works on its own images.
#pragma once

#include <cstdint>
#include <string>

#include "converter/tiff_pages.h"

namespace lumo {

// A page with more pixels than this is refused before anything is decoded.
inline constexpr std::uint64_t kMaxPagePixels = 100'000'000;
// The largest "width" a request may ask for.
inline constexpr int kMaxRequestedWidth = 4096;

struct RenderPlan {
  int directory = 0;
  std::uint32_t page_width = 0, page_height = 0;  // as stored
  std::uint32_t out_width = 0, out_height = 0;    // what the PNG will be
  bool bilevel = false;
  bool too_large = false;  // the page or the picture exceeds kMaxPagePixels

  bool Scaled() const { return out_width != page_width || out_height != page_height; }
};

// The plan for a page; requested_width 0 means none. A page whose resolutions differ is
// stretched along its coarser axis, so that its pixels come out square; a requested
// width narrower than that picture scales it down to exactly that width, keeping the
// aspect (the height rounded, at least 1).
RenderPlan PlanRender(const TiffPageInfo& page, int requested_width);

// Starts libvips once per process (later calls only report the first call's outcome).
// Returns false and the reason when it cannot be started.
bool StartVips(std::string* error);

struct RenderOutcome {
  bool ok = false;
  std::string png;
  std::string error;  // libvips's message when !ok
};

// Decodes the planned page of the TIFF file open on fd (the descriptor stays open and
// its offset is not relied upon) and encodes it as PNG: an unscaled bilevel page as
// 1-bit gray, a scaled one and every gray page as 8-bit gray, colour as 8-bit RGB or
// RGBA.
RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan);

}  // namespace lumo
