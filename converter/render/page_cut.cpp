#include "converter/render/page_cut.h"

#include <algorithm>
#include <cmath>

#include "converter/render/scale.h"

namespace lumo::converter {
namespace {

const DecodedPixels& Level(const DecodedPage& page, std::size_t level) {
  return level == 0 ? page.pixels : page.reductions[level - 1];
}

// Decoded pixels (of the page's own) per full-size pixel, along each axis.
double HorizontalDensity(const DecodedPage& page) {
  return static_cast<double>(page.pixels.width) / page.full_width;
}
double VerticalDensity(const DecodedPage& page) {
  return static_cast<double>(page.pixels.height) / page.full_height;
}

// The region on the pixels of a level (each a halving of the one before): at least one
// pixel, inside them.
VipsRect LevelRect(const DecodedPage& page, std::size_t level, const PageRegion& region) {
  const DecodedPixels& pixels = Level(page, level);
  const double scale = std::ldexp(1.0, -static_cast<int>(level));
  const double sx = HorizontalDensity(page) * scale, sy = VerticalDensity(page) * scale;
  const int left = std::min(pixels.width - 1, static_cast<int>(std::floor(region.x * sx)));
  const int top = std::min(pixels.height - 1, static_cast<int>(std::floor(region.y * sy)));
  const int right = std::clamp(static_cast<int>(std::ceil((region.x + region.width) * sx)),
                               left + 1, pixels.width);
  const int bottom = std::clamp(static_cast<int>(std::ceil((region.y + region.height) * sy)),
                                top + 1, pixels.height);
  return VipsRect{left, top, right - left, bottom - top};
}

// The index of the pixels CutScaled cuts from: 0 the page's pixels, k its k-th
// reduction.
std::size_t CutLevel(const DecodedPage& page, const PageRegion& region, std::uint32_t width,
                     std::uint32_t height) {
  // The smallest reduction that holds the region at width x height along both axes.
  std::size_t level = 0;
  while (level < page.reductions.size()) {
    const VipsRect next = LevelRect(page, level + 1, region);
    if (!HoldsSide(static_cast<std::uint32_t>(next.width), width) ||
        !HoldsSide(static_cast<std::uint32_t>(next.height), height)) {
      break;
    }
    ++level;
  }
  return level;
}

}  // namespace

bool CutScaled(const DecodedPage& page, const PageRegion& region, std::uint32_t width,
               std::uint32_t height, VipsImagePtr& image, std::optional<PixelRows>& rows,
               std::string& error) {
  const std::size_t level = CutLevel(page, region, width, height);
  const DecodedPixels& pixels = Level(page, level);
  image.reset(vips_image_new_from_memory(pixels.data.get(), pixels.bytes, pixels.width,
                                         pixels.height, pixels.bands, VIPS_FORMAT_UCHAR));
  if (!image) {
    error = "libvips cannot take the decoded pixels";
    return false;
  }
  const VipsRect rect = LevelRect(page, level, region);
  // Cut as it is, or padded by ScaleExactly.
  if (PadsToSize(static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height),
                 width, height)) {
    const auto stride = static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.bands);
    rows = PixelRows{pixels.data.get() + static_cast<std::size_t>(rect.top) * stride +
                         static_cast<std::size_t>(rect.left) * static_cast<std::size_t>(pixels.bands),
                     stride, rect.width, rect.height, pixels.bands,
                     static_cast<int>(width) - rect.width, static_cast<int>(height) - rect.height};
  }
  return ApplyVips(image, error, "cut the region",
                   [&rect](VipsImage* i, VipsImage** o) {
                     return vips_extract_area(i, o, rect.left, rect.top, rect.width, rect.height,
                                              nullptr);
                   }) &&
         ScaleExactly(image, width, height, error);
}

}  // namespace lumo::converter
