// The parameters of an image request of the IIIF Image API 3.0,
//   {region}/{size}/{rotation}/{quality}.{format}
// checked and resolved against an image's full size and the service's limits: the
// rectangle to cut, the size to scale it to, the mirroring and turn, the quality and the
// encoding, and the request's canonical form. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::converter {

struct ImageServiceLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint64_t max_area = 0;
};

enum class ImageQuality { kDefault, kColor, kGray, kBitonal };
enum class ImageFormat { kJpg, kPng, kWebp };

struct ImageOperation {
  // The region in the full image's pixels, inside the image.
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  // The region scaled to this size before it is turned.
  std::uint32_t out_width = 0, out_height = 0;
  bool mirror = false;  // across, before turning
  int rotation = 0;     // 0, 90, 180 or 270 degrees clockwise
  ImageQuality quality = ImageQuality::kDefault;
  ImageFormat format = ImageFormat::kJpg;
  // "{region}/{size}/{rotation}/{quality}.{format}" in canonical form.
  std::string canonical;
};

struct ResolvedImageRequest {
  // 200, or 400 for a malformed or out-of-range parameter or a turn other than a quarter
  // turn.
  int status = 200;
  std::string problem;  // which parameter and why, for a status other than 200
  ImageOperation operation;
};

// Resolves the four path segments of an image request for an image of full_width x
// full_height pixels. webp: whether the WebP format is available.
ResolvedImageRequest ResolveImageRequest(std::string_view region, std::string_view size,
                                         std::string_view rotation,
                                         std::string_view quality_format,
                                         std::uint32_t full_width, std::uint32_t full_height,
                                         const ImageServiceLimits& limits, bool webp);

// The media type of a format: "image/jpeg", "image/png", "image/webp".
const char* ImageFormatMediaType(ImageFormat format);

}  // namespace lumo::converter
