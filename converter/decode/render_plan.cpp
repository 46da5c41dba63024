/*
 * Works out from a page's tags alone which decoder reads it, how big its picture comes out, what
 * resolution the PNG states and what the decoding may hold in memory. PlanRender squares the
 * pixels with SquarePixels, applies a requested width, derives the resolution and the too_large
 * verdict, and picks the own path's box reductions with Shrink. PlanWholePage starts from an
 * estimated reduction and calls PlanRender with ever narrower widths until PixelBytes and
 * PlannedBytes fit the limits. Both byte estimates rest on ShownBands, so they hold only while it
 * matches the bands the decoders produce.
 */
#include "converter/decode/render_plan.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>

#include "converter/decode/own_decode.h"
#include "converter/decode/sample_layout.h"

namespace lumo::converter {
namespace {

std::uint32_t Rounded(double value) {
  double rounded = std::rint(value);
  return rounded < 1 ? 1u : static_cast<std::uint32_t>(rounded);
}

// Millimetres a resolution unit holds; 0 for none.
double UnitMillimetres(std::uint16_t unit) {
  switch (unit) {
    case RESUNIT_INCH:
      return 25.4;
    case RESUNIT_CENTIMETER:
      return 10;
    default:
      return 0;
  }
}

// The whole-number reduction the own path applies along one axis: the largest that
// leaves at least `scaled` pixels, when it halves the size or more.
std::uint32_t Shrink(std::uint32_t stored, std::uint32_t scaled) {
  // Example: stored 1000 and scaled 300 gives 600 <= 1000, so the factor is 1000 / 300 = 3, which
  // leaves ceil(1000 / 3) = 334 pixels, at least 300. Stored 1000 and scaled 600 gives 1200 >
  // 1000, so there is no reduction. Callers pass Rounded sizes, so scaled is never 0 here.
  return scaled * 2 <= stored ? stored / scaled : 1;
}

// Stretches width and height (the stored size) along the coarser axis so that the
// pixels come out square; returns the finer resolution, 0 when the page states none.
double SquarePixels(const TiffPageInfo& page, double& width, double& height) {
  // With a missing resolution nothing is stretched. Example: x 300 and y 150 gives a ratio of 2, a
  // height of 1000 becomes 2000, and 300 is returned.
  if (page.x_resolution <= 0 || page.y_resolution <= 0) return 0;
  if (!page.SquarePixels()) {
    const double ratio = page.x_resolution / page.y_resolution;
    if (ratio > 1) {
      height = std::rint(height * ratio);
    } else {
      width = std::rint(width / ratio);
    }
  }
  return std::max(page.x_resolution, page.y_resolution);
}

}  // namespace

PageSize ShownPageSize(const TiffPageInfo& page) {
  double width = page.width, height = page.height;
  // Only the stretched sizes matter here, so the returned resolution is dropped.
  SquarePixels(page, width, height);
  const std::uint32_t across = Rounded(width), along = Rounded(height);
  return page.Transposed() ? PageSize{along, across} : PageSize{across, along};
}

RenderPlan PlanWholePage(const TiffPageInfo& page, std::uint64_t max_pixel_bytes,
                         std::uint64_t max_decode_bytes) {
  const PageSize shown = ShownPageSize(page);
  const double area = static_cast<double>(shown.width) * shown.height;
  // The smallest whole reduction that may bring the page within the limits.
  double least = area / kMaxPagePixels;
  if (max_pixel_bytes > 0) {
    least = std::max(least, area * ShownBands(page) / static_cast<double>(max_pixel_bytes));
  }
  auto reduction = static_cast<std::uint32_t>(std::clamp(std::ceil(std::sqrt(least)), 1.0, 1024.0));
  auto fits = [max_pixel_bytes, max_decode_bytes](const RenderPlan& plan) {
    return !plan.too_large && (max_pixel_bytes == 0 || PixelBytes(plan) <= max_pixel_bytes) &&
           (max_decode_bytes == 0 || PlannedBytes(plan, DecodeOutput::kPixels) <= max_decode_bytes);
  };
  // A reduction of 1 passes 0, meaning no requested width, so the page is planned at full size.
  RenderPlan plan = PlanRender(page, reduction == 1 ? 0 : static_cast<int>(shown.width / reduction));
  // The estimate ignores block buffers, turned copies and encoding, so each larger factor is tried
  // until the plan fits. The loop stops at 1024, or where the width would divide to 0, which
  // PlanRender would read as full size.
  for (; !fits(plan) && reduction < 1024 && shown.width / (reduction + 1) > 0; ++reduction) {
    plan = PlanRender(page, static_cast<int>(shown.width / (reduction + 1)));
  }
  // Judged on the last plan tried, so a page that fits at no factor comes back refused, and
  // PlanRender's own refusal is kept.
  plan.too_large = !fits(plan);
  return plan;
}

int ShownBands(const TiffPageInfo& page) {
  const bool gray = page.photometric == PHOTOMETRIC_MINISWHITE ||
                    page.photometric == PHOTOMETRIC_MINISBLACK;
  const int colour = gray ? 1 : 3;
  const int stored_colour = gray ? 1 : page.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
  // Any sample beyond the stored colour samples adds one band. RGB with 4 samples gives 4, CMYK
  // with 4 gives 3, CMYK with 5 gives 4, and a palette gives 3.
  return colour + (page.samples_per_pixel > stored_colour ? 1 : 0);
}

std::uint64_t PixelBytes(const RenderPlan& plan) {
  return std::uint64_t{plan.scaled_width} * plan.scaled_height *
         static_cast<std::uint64_t>(ShownBands(plan.page));
}

std::uint64_t PlannedBytes(const RenderPlan& plan, DecodeOutput output) {
  const TiffPageInfo& page = plan.page;
  const auto bands = static_cast<std::uint64_t>(ShownBands(page));
  // The strip or row of tiles twice: libtiff's copy and the decoder's.
  std::uint64_t bytes = 2 * page.block_bytes;
  if (plan.own_path) {
    // Example: a 10000 x 10000 gray 8-bit page at 4 x 4 needs a 10000-byte unpacked row, a
    // 10000-byte converted row, 2500 * 4 bytes of sums and 2500 * 2500 reduced bytes.
    const bool reduce = plan.hshrink > 1 || plan.vshrink > 1;
    const std::uint64_t reduced_width = (page.width + plan.hshrink - 1) / plan.hshrink;
    const std::uint64_t reduced_height = (page.height + plan.vshrink - 1) / plan.vshrink;
    bytes += std::uint64_t{page.width} * page.samples_per_pixel;  // the unpacked row
    if (reduce && !page.Bilevel()) bytes += std::uint64_t{page.width} * bands;
    if (reduce) bytes += reduced_width * bands * (BlockSumsFit32(plan.hshrink, plan.vshrink) ? 4 : 8);
    bytes += reduced_width * reduced_height * bands;
  } else {
    bytes += 2 * page.block_bytes;  // the lines libvips keeps while it scales
  }
  // libvips scales into the output as it writes it; turning needs the picture whole.
  const std::uint64_t picture = PixelBytes(plan);
  const std::uint64_t turned = page.orientation != 1 ? picture : 0;
  // An encoded output is reckoned at twice the picture's bytes, pixels kept at once.
  return bytes + turned + (output == DecodeOutput::kEncoded ? 2 * picture : picture);
}

std::uint64_t PlannedPictureBytes(std::uint32_t width, std::uint32_t height, int bands) {
  // Example: 1000 x 1000 RGB gives 3 * 1000 * 1000 * 3 = 9,000,000 bytes.
  return 3 * std::uint64_t{width} * height * static_cast<std::uint64_t>(bands);
}

bool OwnPathTakesLayout(const TiffPageInfo& page) {
  if (!OwnPathReadsLayout(page)) return false;
  const bool odd_bits = page.bits_per_sample != 8 && page.bits_per_sample != 16;
  const bool plain_cmyk = page.photometric == PHOTOMETRIC_SEPARATED && !page.has_icc_profile;
  return page.Bilevel() || odd_bits || page.sample_format == SAMPLEFORMAT_IEEEFP || plain_cmyk;
}

bool OwnPathDecodes(const TiffPageInfo& page) {
  // Uses the stored pixel count, before any squaring or orientation.
  const bool huge = static_cast<std::uint64_t>(page.width) * page.height > kMaxPagePixels;
  return OwnPathTakesLayout(page) || (huge && OwnPathReadsLayout(page));
}

RenderPlan PlanRender(const TiffPageInfo& page, int requested_width) {
  RenderPlan plan;
  plan.page = page;
  plan.bilevel = page.Bilevel();
  plan.own_path = OwnPathDecodes(page);
  double width = page.width, height = page.height;
  // The finer resolution, scaled below by the same factor as the picture. Example: 300 dpi shown
  // 2000 wide and asked for 500 gives 75 dpi, so 75 / 25.4 ≈ 2.95 pixels a millimetre.
  double resolution = SquarePixels(page, width, height);
  // The width asked for is that of the page as shown.
  const double shown_width = page.Transposed() ? height : width;
  // A width at or above the shown width, or a negative one, is ignored, so the picture is never
  // enlarged.
  if (requested_width > 0 && requested_width < shown_width) {
    const double factor = requested_width / shown_width;
    resolution *= factor;
    // When transposed, the shown width is the stored height, so the references swap the axes.
    double& across = page.Transposed() ? height : width;
    double& along = page.Transposed() ? width : height;
    along = std::max(1.0, std::rint(along * factor));
    across = requested_width;
  }
  // A page without a known unit gets a resolution of 0 even when it states resolutions.
  if (const double unit = UnitMillimetres(page.resolution_unit); unit > 0) {
    plan.pixels_per_mm = resolution / unit;
  }
  const double stored = static_cast<double>(page.width) * page.height;
  // Zero sides are refused, as is a squared or requested picture over kMaxPagePixels or a stored
  // page over kMaxSourcePixels. A stored page over kMaxPagePixels is allowed only on the own path.
  plan.too_large = page.width == 0 || page.height == 0 || page.width > kMaxPageSide ||
                   page.height > kMaxPageSide ||
                   width * height > static_cast<double>(kMaxPagePixels) ||
                   stored > static_cast<double>(kMaxSourcePixels) ||
                   (stored > static_cast<double>(kMaxPagePixels) && !plan.own_path);
  // A refused plan keeps its sizes at 0 and its reductions at 1.
  if (plan.too_large) return plan;
  plan.scaled_width = Rounded(width);
  plan.scaled_height = Rounded(height);
  plan.out_width = page.Transposed() ? plan.scaled_height : plan.scaled_width;
  plan.out_height = page.Transposed() ? plan.scaled_width : plan.scaled_height;
  if (plan.own_path) {
    // The reductions act on the stored axes, so they use the scaled sizes before orientation.
    plan.hshrink = Shrink(page.width, plan.scaled_width);
    plan.vshrink = Shrink(page.height, plan.scaled_height);
    // What the own path holds while decoding is limited like a picture.
    const double reduced = std::ceil(static_cast<double>(page.width) / plan.hshrink) *
                           std::ceil(static_cast<double>(page.height) / plan.vshrink);
    // The reduction can leave more than the scaled picture. Example: a 15000 x 15000 page asked
    // for 9000 plans 81M pixels, but 18000 > 15000 gives a factor of 1, so the own path would hold
    // 225M pixels and the page is refused.
    plan.too_large = reduced > static_cast<double>(kMaxPagePixels);
  }
  return plan;
}

}  // namespace lumo::converter
