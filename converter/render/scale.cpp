#include "converter/render/scale.h"

#include <algorithm>
#include <cmath>

namespace lumo::converter {
namespace {

// Enlarges along one axis only, pixel centres kept in line, so that the other axis keeps
// its pixels as they are: libvips's resize resamples both axes and shifts the unscaled
// one by half a pixel.
int StretchOneAxis(VipsImage* in, VipsImage** out, double hscale, double vscale,
                   std::uint32_t width, std::uint32_t height) {
  VipsArrayInt* area = vips_array_int_newv(4, 0, 0, static_cast<int>(width), static_cast<int>(height));
  const int result = vips_affine(in, out, hscale, 0.0, 0.0, vscale, "interpolate",
                                 vips_interpolate_bilinear_static(), "odx", (hscale - 1) / 2,
                                 "ody", (vscale - 1) / 2, "oarea", area, "extend",
                                 VIPS_EXTEND_COPY, nullptr);
  vips_area_unref(VIPS_AREA(area));
  return result;
}

bool Resample(VipsImagePtr& image, std::uint32_t width, std::uint32_t height, std::string& error) {
  const double hscale = static_cast<double>(width) / image->Xsize;
  const double vscale = static_cast<double>(height) / image->Ysize;
  return ApplyVips(image, error, "scale", [=](VipsImage* i, VipsImage** o) {
    if ((hscale == 1 && vscale > 1) || (vscale == 1 && hscale > 1)) {
      return StretchOneAxis(i, o, hscale, vscale, width, height);
    }
    // A gap of 1: the whole-number part of a reduction by a box shrink, the rest by
    // Lanczos 3.
    return vips_resize(i, o, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 1.0,
                       nullptr);
  });
}

bool ResampleKeepingAlpha(VipsImagePtr& image, std::uint32_t width, std::uint32_t height,
                          std::string& error) {
  if (!vips_image_hasalpha(image.get())) return Resample(image, width, height, error);
  return ApplyVips(image, error, "premultiply",
                   [](VipsImage* i, VipsImage** o) { return vips_premultiply(i, o, nullptr); }) &&
         Resample(image, width, height, error) &&
         ApplyVips(image, error, "unpremultiply",
                   [](VipsImage* i, VipsImage** o) { return vips_unpremultiply(i, o, nullptr); }) &&
         ApplyVips(image, error, "cast to 8 bits", [](VipsImage* i, VipsImage** o) {
           return vips_cast(i, o, VIPS_FORMAT_UCHAR, nullptr);
         });
}

// Trims or pads (edge pixels repeated) to exactly width x height.
bool Fit(VipsImagePtr& image, std::uint32_t width, std::uint32_t height, std::string& error) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (image->Xsize == w && image->Ysize == h) return true;
  if (image->Xsize >= w && image->Ysize >= h) {
    return ApplyVips(image, error, "trim", [w, h](VipsImage* i, VipsImage** o) {
      return vips_extract_area(i, o, 0, 0, w, h, nullptr);
    });
  }
  return ApplyVips(image, error, "pad", [w, h](VipsImage* i, VipsImage** o) {
    VipsImage* cut = nullptr;
    if (vips_extract_area(i, &cut, 0, 0, std::min(w, i->Xsize), std::min(h, i->Ysize), nullptr)) {
      return -1;
    }
    const int result = vips_embed(cut, o, 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr);
    g_object_unref(cut);
    return result;
  });
}

}  // namespace

bool ScaleExactly(VipsImagePtr& image, std::uint32_t width, std::uint32_t height,
                  std::string& error) {
  if (PadsToSize(static_cast<std::uint32_t>(image->Xsize), static_cast<std::uint32_t>(image->Ysize),
                 width, height)) {
    return Fit(image, width, height, error);
  }
  return ResampleKeepingAlpha(image, width, height, error) && Fit(image, width, height, error);
}

}  // namespace lumo::converter
