#include "converter/services/iiif_render.h"

#include <algorithm>
#include <cmath>

#include "converter/render/render.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {
namespace {

// The region mapped onto the decoded pixels: at least one pixel, inside them.
VipsRect DecodedRegion(const DecodedPage& page, const ImageOperation& op) {
  const double sx = static_cast<double>(page.pixels.width) / page.full_width;
  const double sy = static_cast<double>(page.pixels.height) / page.full_height;
  const int left = std::min(page.pixels.width - 1, static_cast<int>(std::floor(op.x * sx)));
  const int top = std::min(page.pixels.height - 1, static_cast<int>(std::floor(op.y * sy)));
  const int right = std::clamp(static_cast<int>(std::ceil((op.x + op.width) * sx)), left + 1,
                               page.pixels.width);
  const int bottom = std::clamp(static_cast<int>(std::ceil((op.y + op.height) * sy)), top + 1,
                                page.pixels.height);
  return VipsRect{left, top, right - left, bottom - top};
}

// Scales to exactly width x height: libvips may round a pixel either way.
bool ScaleTo(VipsImagePtr& image, std::uint32_t width, std::uint32_t height, std::string& error) {
  const double hscale = static_cast<double>(width) / image->Xsize;
  const double vscale = static_cast<double>(height) / image->Ysize;
  if ((hscale != 1 || vscale != 1) &&
      !ApplyVips(image, error, "scale", [hscale, vscale](VipsImage* i, VipsImage** o) {
        return vips_resize(i, o, hscale, "vscale", vscale, nullptr);
      })) {
    return false;
  }
  if (image->Xsize == static_cast<int>(width) && image->Ysize == static_cast<int>(height)) {
    return true;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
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

bool Turn(VipsImagePtr& image, const ImageOperation& op, std::string& error) {
  if (op.mirror && !ApplyVips(image, error, "mirror", [](VipsImage* i, VipsImage** o) {
        return vips_flip(i, o, VIPS_DIRECTION_HORIZONTAL, nullptr);
      })) {
    return false;
  }
  if (op.rotation == 0) return true;
  const VipsAngle angle = op.rotation == 90    ? VIPS_ANGLE_D90
                          : op.rotation == 180 ? VIPS_ANGLE_D180
                                               : VIPS_ANGLE_D270;
  return ApplyVips(image, error, "turn", [angle](VipsImage* i, VipsImage** o) {
    return vips_rot(i, o, angle, nullptr);
  });
}

bool ApplyQuality(VipsImagePtr& image, ImageQuality quality, std::string& error) {
  if (quality != ImageQuality::kGray && quality != ImageQuality::kBitonal) return true;
  if (image->Bands >= 3 && !ApplyVips(image, error, "make gray", [](VipsImage* i, VipsImage** o) {
        return vips_colourspace(i, o, VIPS_INTERPRETATION_B_W, nullptr);
      })) {
    return false;
  }
  if (quality == ImageQuality::kGray) return true;
  return ApplyVips(image, error, "threshold", [](VipsImage* i, VipsImage** o) {
    return vips_moreeq_const1(i, o, 128, nullptr);
  });
}

bool Encode(VipsImagePtr& image, const ImageOperation& op, EncodedImage& encoded) {
  void* buffer = nullptr;
  size_t length = 0;
  int result = -1;
  switch (op.format) {
    case ImageFormat::kJpg:
      result = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 85, "strip", TRUE, nullptr);
      break;
    case ImageFormat::kPng:
      result = vips_pngsave_buffer(image.get(), &buffer, &length, "bitdepth",
                                   op.quality == ImageQuality::kBitonal ? 1 : 8, "strip", TRUE, nullptr);
      break;
    case ImageFormat::kWebp:
      result = vips_webpsave_buffer(image.get(), &buffer, &length, "Q", 85, "strip", TRUE, nullptr);
      break;
  }
  if (result != 0) {
    encoded.error = "libvips cannot encode the image";
    return false;
  }
  encoded.bytes.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return true;
}

}  // namespace

EncodedImage RenderImageRegion(const DecodedPage& page, const ImageOperation& op) {
  EncodedImage encoded;
  const DecodedPixels& pixels = page.pixels;
  VipsImagePtr image(vips_image_new_from_memory(pixels.data.get(), pixels.bytes, pixels.width,
                                                pixels.height, pixels.bands, VIPS_FORMAT_UCHAR));
  if (!image) {
    encoded.error = "libvips cannot take the decoded pixels";
    return encoded;
  }
  const VipsRect region = DecodedRegion(page, op);
  std::string& error = encoded.error;
  const bool ok =
      ApplyVips(image, error, "cut the region",
                [&region](VipsImage* i, VipsImage** o) {
                  return vips_extract_area(i, o, region.left, region.top, region.width,
                                           region.height, nullptr);
                }) &&
      (!vips_image_hasalpha(image.get()) ||
       ApplyVips(image, error, "lay the picture over white", [](VipsImage* i, VipsImage** o) {
         double white[] = {255};
         VipsArrayDouble* background = vips_array_double_new(white, 1);
         const int result = vips_flatten(i, o, "background", background, nullptr);
         vips_area_unref(VIPS_AREA(background));
         return result;
       })) &&
      ScaleTo(image, op.out_width, op.out_height, error) && Turn(image, op, error) &&
      ApplyQuality(image, op.quality, error) && Encode(image, op, encoded);
  encoded.ok = ok;
  return encoded;
}

bool WebpAvailable() {
  static const bool available = [] {
    return StartVips().ok() && vips_type_find("VipsOperation", "webpsave_buffer") != 0;
  }();
  return available;
}

}  // namespace lumo::converter
