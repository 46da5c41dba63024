#include "converter/workers/warm_up.h"

#include <sys/mman.h>

#include <vips/vips.h>

#include "converter/decode/level_region.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_levels.h"
#include "converter/decode/tiff_pages.h"
#include "converter/pages/decoded_pixels.h"
#include "converter/render/region_read.h"
#include "converter/render/render.h"

namespace lumo::converter {
namespace {

constexpr int kSide = 512;  // a colour page of two tiles of 256 a side, and its halving

// The page written into fd as a tiled JPEG pyramid; false when libvips cannot.
bool WritePyramid(int fd) {
  VipsImage* page = nullptr;
  if (vips_black(&page, kSide, kSide, "bands", 3, nullptr) != 0) return false;
  VipsTarget* target = vips_target_new_to_descriptor(fd);
  const bool written =
      target && vips_tiffsave_target(page, target, "tile", TRUE, "tile_width", 256, "tile_height",
                                     256, "pyramid", TRUE, "compression",
                                     VIPS_FOREIGN_TIFF_COMPRESSION_JPEG, nullptr) == 0;
  if (target) g_object_unref(target);
  g_object_unref(page);
  return written;
}

}  // namespace

void WarmUpDecoders() {
  const Descriptor fd(memfd_create("pixconv-warm-up", MFD_CLOEXEC));
  if (fd.get() < 0 || !WritePyramid(fd.get())) return;
  const PageMapping mapped = MapTiffPage(fd.get(), 0);
  if (mapped.result != PageLookup::kFound) return;
  const StatusOr<std::vector<TiffLevel>> levels = ListPageLevels(fd.get(), mapped.info);
  if (!levels.ok() || levels.value().size() < 2) return;
  // A thumbnail: the smallest level whole; a tile: a region of the page's tiles.
  DecodedPixels pixels;
  DecodeTiffPage(fd.get(), PlanWholePage(levels.value().back().info), pixels);
  DecodedPixels region;
  DecodeLevelRegion(fd.get(), levels.value().front(), LevelRegion{128, 128, 256, 256}, region);
}

}  // namespace lumo::converter
