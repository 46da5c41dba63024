// Rendering one TIFF page as PNG with libvips, after the plan (converter/decode/render_plan.h):
// the page is decoded by libvips or by the converter's own path, scaled, turned as its
// Orientation tag says and encoded. libvips is started once per process and never shut
// down; its operation cache is off and each rendering runs on one thread. Failure
// texts name only what this rendering saw: libvips's process-wide error buffer is never
// read, since it may hold other requests' messages. Safe from any thread; each call
// works on its own images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "converter/decode/render_plan.h"
#include "converter/pages/decoded_pixels.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {

// Starts libvips once per process (later calls only report the first call's outcome).
// Fails with the reason when it cannot be started.
Status StartVips();

// Ends libvips when the converter is unloaded, once no request runs: its worker threads
// are joined, so none is left running library code as the process ends. Nothing may call
// libvips afterwards.
void StopVips();

struct RenderOutcome {
  bool ok = false;
  std::string png;
  std::string error;  // why it failed, when !ok
  // A picture from damaged data, the rows libtiff did not reach left white: the strips
  // (or rows of tiles) in all and damaged, and libtiff's first error.
  int blocks = 0;
  int damaged_blocks = 0;
  std::string damage;
  bool too_large = false;  // DecodePicture, DecodeLevelRegion: refused before decoding
};

// Decodes the planned page of the TIFF file open on fd (the descriptor stays open and
// its offset is not relied upon) and encodes it as PNG: an unscaled bilevel page as
// 1-bit gray, a scaled one and every gray page as 8-bit gray, colour as 8-bit RGB or
// RGBA. The PNG states the plan's resolution along both axes.
RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan);

// A thumbnail as RenderTiffPage makes the planned one, from the whole page already at
// plan.out_width x plan.out_height (converter/render/page_cut.h): encoded as 8-bit PNG
// stating the plan's resolution.
RenderOutcome EncodeThumbnail(VipsImagePtr image, const RenderPlan& plan);

// The planned page as RenderTiffPage makes it (scaled, turned), kept as pixels in memory
// rather than encoded. The outcome's png stays empty.
RenderOutcome DecodeTiffPage(int fd, const RenderPlan& plan, DecodedPixels& pixels);

// A JPEG, PNG or GIF picture (the first frame) as pixels, turned as its metadata says;
// one over kMaxPagePixels or kMaxPageSide is refused (too_large) before it is decoded.
RenderOutcome DecodePicture(int fd, DecodedPixels& pixels);

struct PictureHeader {
  std::uint32_t width = 0, height = 0;  // as DecodePicture shows it
  int bands = 0;                        // as stored
};

// The header of a JPEG, PNG or GIF picture; false when libvips cannot read it.
bool ReadPictureHeader(int fd, PictureHeader& header);

}  // namespace lumo::converter
