/*
 * Turns a cut region into the encoded bytes of an image request. FinishImage takes a direct path
 * when the request is a plain JPEG of cut pixels with one or three bands, and encodes those rows
 * without libvips. Otherwise the image passes through Flatten, Turn, ApplyQuality and Encode in
 * that order. Each step replaces the image, and the chain stops at the first error.
 */
#include "converter/services/iiif_render.h"

#include "converter/render/jpeg_output.h"
#include "converter/render/render.h"
#include "converter/render/vips_image.h"

namespace lumo::converter {
namespace {

bool Turn(VipsImagePtr& image, const ImageOperation& op, std::string& error) {
  // The mirror comes before the turn, so a request with both is flipped left to right and then
  // rotated.
  if (op.mirror && !ApplyVips(image, error, "mirror", [](VipsImage* i, VipsImage** o) {
        return vips_flip(i, o, VIPS_DIRECTION_HORIZONTAL, nullptr);
      })) {
    return false;
  }
  if (op.rotation == 0) return true;
  // Any rotation other than 0, 90 or 180 is turned by 270.
  const VipsAngle angle = op.rotation == 90    ? VIPS_ANGLE_D90
                          : op.rotation == 180 ? VIPS_ANGLE_D180
                                               : VIPS_ANGLE_D270;
  return ApplyVips(image, error, "turn", [angle](VipsImage* i, VipsImage** o) {
    return vips_rot(i, o, angle, nullptr);
  });
}

bool ApplyQuality(VipsImagePtr& image, ImageQuality quality, std::string& error) {
  if (quality != ImageQuality::kGray && quality != ImageQuality::kBitonal) return true;
  // A one-band image is left as it is, while three bands or more are converted to black and white.
  if (image->Bands >= 3 && !ApplyVips(image, error, "make gray", [](VipsImage* i, VipsImage** o) {
        return vips_colourspace(i, o, VIPS_INTERPRETATION_B_W, nullptr);
      })) {
    return false;
  }
  if (quality == ImageQuality::kGray) return true;
  return ApplyVips(image, error, "threshold", [](VipsImage* i, VipsImage** o) {
    // Pixels at 128 or above become 255 and the rest become 0, which PNG at bit depth 1 then
    // stores.
    return vips_moreeq_const1(i, o, 128, nullptr);
  });
}

// The quality of JPEG and WebP images.
constexpr int kQuality = 85;

bool Encode(VipsImagePtr& image, const ImageOperation& op, EncodedImage& encoded) {
  void* buffer = nullptr;
  size_t length = 0;
  int result = -1;
  switch (op.format) {
    case ImageFormat::kJpg:
      result = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", kQuality, "strip", TRUE, nullptr);
      break;
    case ImageFormat::kPng:
      result = vips_pngsave_buffer(image.get(), &buffer, &length, "bitdepth",
                                   op.quality == ImageQuality::kBitonal ? 1 : 8, "strip", TRUE, nullptr);
      break;
    case ImageFormat::kWebp:
      result = vips_webpsave_buffer(image.get(), &buffer, &length, "Q", kQuality, "strip", TRUE, nullptr);
      break;
  }
  // A format outside the three cases leaves result at -1 and fails here.
  if (result != 0) {
    encoded.error = "libvips cannot encode the image";
    return false;
  }
  encoded.bytes.assign(static_cast<const char*>(buffer), length);
  // The bytes are copied into encoded.bytes before the libvips buffer is freed.
  g_free(buffer);
  return true;
}

// Whether the JPEG is the cut pixels as they are: not turned, mirrored or reduced in
// quality, without alpha.
bool PlainJpeg(const std::optional<PixelRows>& rows, const ImageOperation& op) {
  return rows && op.format == ImageFormat::kJpg && !op.mirror && op.rotation == 0 &&
         op.quality != ImageQuality::kGray && op.quality != ImageQuality::kBitonal &&
         (rows->bands == 1 || rows->bands == 3);
}

// An alpha band laid over white.
bool Flatten(VipsImagePtr& image, std::string& error) {
  // Flattening first means the gray and threshold steps see no alpha band, and neither does the
  // encoder.
  if (!vips_image_hasalpha(image.get())) return true;
  return ApplyVips(image, error, "lay the picture over white", [](VipsImage* i, VipsImage** o) {
    double white[] = {255};
    VipsArrayDouble* background = vips_array_double_new(white, 1);
    const int result = vips_flatten(i, o, "background", background, nullptr);
    // The array is released after the call, whether or not the call succeeded.
    vips_area_unref(VIPS_AREA(background));
    return result;
  });
}

}  // namespace

EncodedImage FinishImage(VipsImagePtr image, const std::optional<PixelRows>& rows,
                         const ImageOperation& op) {
  EncodedImage encoded;
  std::string& error = encoded.error;
  if (PlainJpeg(rows, op)) {
    encoded.ok = EncodeJpeg(*rows, kQuality, encoded.bytes, error);
    return encoded;
  }
  encoded.ok = Flatten(image, error) && Turn(image, op, error) &&
               ApplyQuality(image, op.quality, error) && Encode(image, op, encoded);
  return encoded;
}

bool WebpAvailable() {
  // The check runs once, as a function-local static on the first call, and later calls read the
  // kept answer; it is false when libvips does not start or has no webpsave_buffer operation.
  static const bool available = [] {
    return StartVips().ok() && vips_type_find("VipsOperation", "webpsave_buffer") != 0;
  }();
  return available;
}

}  // namespace lumo::converter
