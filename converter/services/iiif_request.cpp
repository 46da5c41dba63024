/*
 * Checks the four path segments of an image request against the image's full size and the
 * service's limits, and writes the result into one ImageOperation. Region comes first, then size,
 * which reads the region's width and height. A check against the limits follows, then rotation,
 * then quality and format. The first problem stops the chain and becomes the status and text. Only
 * a request that passes every step gets its canonical form, built last from the resolved numbers
 * rather than from the text as asked.
 */
#include "converter/services/iiif_request.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace lumo::converter {
namespace {

// The first failure found; an empty optional in its place means the parameter was accepted.
struct Problem {
  int status;
  std::string text;
};

// A non-negative decimal number: digits with an optional fraction, no sign or exponent.
std::optional<double> ParseDecimal(std::string_view text) {
  // At most 24 characters, so stod below cannot overflow a double, and text holding only digits
  // and one dot cannot make it throw.
  if (text.empty() || text.size() > 24) return std::nullopt;
  bool digits = false, dot = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  // A dot at either end is refused, so "5." and ".5" fail while "0.5" passes.
  if (!digits || text.back() == '.' || text.front() == '.') return std::nullopt;
  return std::stod(std::string(text));
}

// A non-negative whole number below 2^31.
std::optional<std::uint32_t> ParseWhole(std::string_view text) {
  // Ten digits stay below 2^64, so the sum cannot wrap before the range check below refuses
  // anything from "2147483648" up.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // A length of npos takes the rest of the text. "a,,b" gives three parts with an empty middle,
    // and "w," gives a trailing empty part, which ResolveSize relies on.
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// The value rounded, at least 1 and at most the largest whole size (which every limit
// refuses).
std::uint32_t RoundAtLeastOne(double value) {
  // Clamping before the cast keeps out-of-range doubles away from the conversion. 0.4 rounds to 0
  // and comes back as 1.
  return static_cast<std::uint32_t>(std::clamp(std::rint(value), 1.0, 4294967295.0));
}

// The region: full, square, x,y,w,h or pct:x,y,w,h, clipped to the image.
std::optional<Problem> ResolveRegion(std::string_view text, std::uint32_t full_width,
                                     std::uint32_t full_height, ImageOperation& op) {
  // x and y stay at their default of 0.
  if (text == "full") {
    op.width = full_width;
    op.height = full_height;
    return std::nullopt;
  }
  if (text == "square") {
    const std::uint32_t side = std::min(full_width, full_height);
    // The square is centred on the longer side: 1000x600 gives side 600, x 200, y 0.
    op.x = (full_width - side) / 2;
    op.y = (full_height - side) / 2;
    op.width = op.height = side;
    return std::nullopt;
  }
  const bool percent = text.starts_with("pct:");
  const std::vector<std::string_view> parts = SplitCommas(percent ? text.substr(4) : text);
  if (parts.size() != 4) {
    return Problem{400, "region: expected full, square, x,y,w,h or pct:x,y,w,h"};
  }
  double values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> value;
    if (percent) {
      value = ParseDecimal(parts[i]);
    } else if (auto whole = ParseWhole(parts[i])) {
      value = *whole;
    }
    if (!value) return Problem{400, "region: \"" + std::string(parts[i]) + "\" is not a number"};
    values[i] = *value;
  }
  // Only the extent must be positive; an offset of 0 is fine.
  if (values[2] <= 0 || values[3] <= 0) return Problem{400, "region: zero width or height"};
  if (percent) {
    // Offsets are floored and extents rounded to at least 1 pixel: pct:0,0,0.01,50 on 1000x800
    // gives width 1 (0.1 rounds to 0) and height 400.
    values[0] = std::floor(values[0] * full_width / 100);
    values[1] = std::floor(values[1] * full_height / 100);
    values[2] = std::max(1.0, std::rint(values[2] * full_width / 100));
    values[3] = std::max(1.0, std::rint(values[3] * full_height / 100));
  }
  // The start must lie inside the image, but the extent is clipped: 900,0,500,100 on a width of
  // 1000 gives width 100.
  if (values[0] >= full_width || values[1] >= full_height) {
    return Problem{400, "region: starts outside the image"};
  }
  op.x = static_cast<std::uint32_t>(values[0]);
  op.y = static_cast<std::uint32_t>(values[1]);
  op.width = static_cast<std::uint32_t>(std::min<double>(values[2], full_width - op.x));
  op.height = static_cast<std::uint32_t>(std::min<double>(values[3], full_height - op.y));
  return std::nullopt;
}

// The largest size of the region's aspect within the limits, and not above the region
// unless upscaling is allowed.
void FitWithin(double width, double height, double scale_cap, const ImageServiceLimits& limits,
               ImageOperation& op) {
  // The scale is the smallest of the cap and the three limits; the area limit takes a square root
  // because both sides shrink. For a 4000x3000 region and maxArea 6000000 the scale is about
  // 0.7071, giving 2828x2121.
  double scale = std::min({scale_cap, limits.max_width / width, limits.max_height / height,
                           std::sqrt(static_cast<double>(limits.max_area) / (width * height))});
  // The small addition keeps a product that should be whole but lands just below it from flooring
  // one pixel short.
  op.out_width = std::max(1u, static_cast<std::uint32_t>(std::floor(width * scale + 1e-9)));
  op.out_height = std::max(1u, static_cast<std::uint32_t>(std::floor(height * scale + 1e-9)));
}

// The size: max, w,, ,h, pct:n, w,h or !w,h, each with an optional "^" for upscaling.
std::optional<Problem> ResolveSize(std::string_view text, const ImageServiceLimits& limits,
                                   ImageOperation& op) {
  // "^" comes before every form, as in "^!w,h" or "^pct:n".
  const bool upscale = text.starts_with('^');
  if (upscale) text.remove_prefix(1);
  // These are the region's extent, so ResolveRegion must have run first.
  const double width = op.width, height = op.height;
  const double cap = upscale ? INFINITY : 1.0;
  if (text == "max") {
    FitWithin(width, height, cap, limits, op);
    return std::nullopt;
  }
  if (text.starts_with("pct:")) {
    const std::optional<double> percent = ParseDecimal(text.substr(4));
    if (!percent || *percent <= 0) return Problem{400, "size: pct:n needs a number above 0"};
    if (*percent > 100 && !upscale) return Problem{400, "size: over 100% without \"^\""};
    op.out_width = RoundAtLeastOne(width * *percent / 100);
    op.out_height = RoundAtLeastOne(height * *percent / 100);
    return std::nullopt;
  }
  const bool confined = text.starts_with('!');
  if (confined) text.remove_prefix(1);
  const std::vector<std::string_view> parts = SplitCommas(text);
  // "w,", ",h" and "w,h" pass, while "," does not; "!w," is refused because a confined size needs
  // both sides.
  if (parts.size() != 2 || (parts[0].empty() && parts[1].empty()) ||
      (confined && (parts[0].empty() || parts[1].empty()))) {
    return Problem{400, "size: expected max, w,, ,h, pct:n, w,h or !w,h"};
  }
  // An empty side becomes 0, meaning it is derived from the region's aspect below.
  const std::optional<std::uint32_t> w = parts[0].empty() ? 0 : ParseWhole(parts[0]);
  const std::optional<std::uint32_t> h = parts[1].empty() ? 0 : ParseWhole(parts[1]);
  if (!w || !h) return Problem{400, "size: \"" + std::string(text) + "\" is not a size"};
  if ((!parts[0].empty() && *w == 0) || (!parts[1].empty() && *h == 0)) {
    return Problem{400, "size: zero width or height"};
  }
  if (confined) {
    // The result fits inside the box keeping the aspect: a 2000x1000 region with !500,500 has
    // scale 0.25, giving 500x250. The min with w and h stops rounding from passing the box.
    const double scale = std::min({static_cast<double>(*w) / width, *h / height, cap});
    op.out_width = std::min(*w, RoundAtLeastOne(width * scale));
    op.out_height = std::min(*h, RoundAtLeastOne(height * scale));
  } else {
    // A 2000x1000 region asked "500," gets height 250.
    op.out_width = *w != 0 ? *w : RoundAtLeastOne(width * *h / height);
    op.out_height = *h != 0 ? *h : RoundAtLeastOne(height * *w / width);
  }
  // Explicit sizes such as "3000,10" on a smaller region are caught here when "^" is absent.
  if (!upscale && (op.out_width > op.width || op.out_height > op.height)) {
    return Problem{400, "size: larger than the region without \"^\""};
  }
  return std::nullopt;
}

std::optional<Problem> ResolveRotation(std::string_view text, ImageOperation& op) {
  op.mirror = text.starts_with('!');
  if (op.mirror) text.remove_prefix(1);
  const std::optional<double> degrees = ParseDecimal(text);
  // ParseDecimal takes no sign, so negative turns fail here too.
  if (!degrees || *degrees > 360) return Problem{400, "rotation: expected a number from 0 to 360"};
  if (std::fmod(*degrees, 90) != 0) {
    return Problem{400, "rotation: only multiples of 90 degrees are supported"};
  }
  // The fmod test makes the cast exact, and 360 becomes 0.
  op.rotation = static_cast<int>(*degrees) % 360;
  return std::nullopt;
}

std::optional<Problem> ResolveQualityFormat(std::string_view text, bool webp, ImageOperation& op) {
  // The last dot splits the text, so "a.b.jpg" has the quality "a.b", which is refused.
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return Problem{400, "quality.format: no format"};
  const std::string_view quality = text.substr(0, dot), format = text.substr(dot + 1);
  if (quality == "default") {
    op.quality = ImageQuality::kDefault;
  } else if (quality == "color") {
    op.quality = ImageQuality::kColor;
  } else if (quality == "gray") {
    op.quality = ImageQuality::kGray;
  } else if (quality == "bitonal") {
    op.quality = ImageQuality::kBitonal;
  } else {
    return Problem{400, "quality: expected default, color, gray or bitonal"};
  }
  if (format == "jpg") {
    op.format = ImageFormat::kJpg;
  } else if (format == "png") {
    op.format = ImageFormat::kPng;
  } else if (format == "webp" && webp) {
    op.format = ImageFormat::kWebp;
  } else {
    return Problem{400, "format: \"" + std::string(format) + "\" is not produced here" +
                            (webp ? " (jpg, png, webp)" : " (jpg, png)")};
  }
  return std::nullopt;
}

std::string Canonical(std::string_view quality_format, std::uint32_t full_width,
                      std::uint32_t full_height, bool upscaled, bool is_max,
                      const ImageOperation& op) {
  // Any region covering the whole image, including "square" on a square image, is written "full";
  // every other region is written in pixels, even when it was asked as pct or square.
  const bool full = op.x == 0 && op.y == 0 && op.width == full_width && op.height == full_height;
  std::string text = full ? std::string("full")
                          : std::to_string(op.x) + "," + std::to_string(op.y) + "," +
                                std::to_string(op.width) + "," + std::to_string(op.height);
  text += upscaled ? "/^" : "/";
  text += is_max ? std::string("max/")
                 : std::to_string(op.out_width) + "," + std::to_string(op.out_height) + "/";
  text += (op.mirror ? "!" : "") + std::to_string(op.rotation) + "/";
  text += quality_format;
  return text;
}

}  // namespace

ResolvedImageRequest ResolveImageRequest(std::string_view region, std::string_view size,
                                         std::string_view rotation,
                                         std::string_view quality_format,
                                         std::uint32_t full_width, std::uint32_t full_height,
                                         const ImageServiceLimits& limits, bool webp) {
  ResolvedImageRequest resolved;
  ImageOperation& op = resolved.operation;
  std::optional<Problem> problem = ResolveRegion(region, full_width, full_height, op);
  if (!problem) problem = ResolveSize(size, limits, op);
  // Forms other than max can ask for any size, so the limits are checked here; the area product is
  // taken in 64 bits so it cannot wrap.
  if (!problem && (op.out_width > limits.max_width || op.out_height > limits.max_height ||
                   static_cast<std::uint64_t>(op.out_width) * op.out_height > limits.max_area)) {
    problem = Problem{400, "size: over the limits (maxWidth " + std::to_string(limits.max_width) +
                               ", maxHeight " + std::to_string(limits.max_height) +
                               ", maxArea " + std::to_string(limits.max_area) + ")"};
  }
  if (!problem) problem = ResolveRotation(rotation, op);
  if (!problem) problem = ResolveQualityFormat(quality_format, webp, op);
  if (problem) {
    resolved.status = problem->status;
    resolved.problem = std::move(problem->text);
    return resolved;
  }
  // Whatever form asked for it, the size "max" gives is written "max", and a size above
  // the region's keeps its "^".
  const bool upscaled = op.out_width > op.width || op.out_height > op.height;
  // FitWithin writes to a copy so op keeps the asked size; when the two sizes match, the canonical
  // size is "max".
  ImageOperation largest = op;
  FitWithin(op.width, op.height, upscaled ? INFINITY : 1.0, limits, largest);
  const bool is_max = largest.out_width == op.out_width && largest.out_height == op.out_height;
  op.canonical = Canonical(quality_format, full_width, full_height, upscaled, is_max, op);
  return resolved;
}

const char* ImageFormatMediaType(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpg:
      return "image/jpeg";
    case ImageFormat::kPng:
      return "image/png";
    case ImageFormat::kWebp:
      return "image/webp";
  }
  // Reached only for a value outside the three enumerators.
  return "application/octet-stream";
}

}  // namespace lumo::converter
