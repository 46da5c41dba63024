#include "converter/decode/render_plan.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>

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
  return scaled * 2 <= stored ? stored / scaled : 1;
}

// Stretches width and height (the stored size) along the coarser axis so that the
// pixels come out square; returns the finer resolution, 0 when the page states none.
double SquarePixels(const TiffPageInfo& page, double& width, double& height) {
  if (page.x_resolution <= 0 || page.y_resolution <= 0) return 0;
  const double ratio = page.x_resolution / page.y_resolution;
  // Resolutions within a thousandth of each other count as equal.
  if (ratio > 1.001) {
    height = std::rint(height * ratio);
  } else if (ratio < 1 / 1.001) {
    width = std::rint(width / ratio);
  }
  return std::max(page.x_resolution, page.y_resolution);
}

}  // namespace

PageSize ShownPageSize(const TiffPageInfo& page) {
  double width = page.width, height = page.height;
  SquarePixels(page, width, height);
  const std::uint32_t across = Rounded(width), along = Rounded(height);
  return page.Transposed() ? PageSize{along, across} : PageSize{across, along};
}

RenderPlan PlanWholePage(const TiffPageInfo& page) {
  const PageSize shown = ShownPageSize(page);
  const double area = static_cast<double>(shown.width) * shown.height;
  // The smallest whole reduction that brings the page within the picture limit.
  auto reduction = static_cast<std::uint32_t>(std::max(1.0, std::ceil(std::sqrt(area / kMaxPagePixels))));
  RenderPlan plan = PlanRender(page, reduction == 1 ? 0 : static_cast<int>(shown.width / reduction));
  for (; plan.too_large && reduction < 64 && shown.width / (reduction + 1) > 0; ++reduction) {
    plan = PlanRender(page, static_cast<int>(shown.width / (reduction + 1)));
  }
  return plan;
}

bool OwnPathDecodes(const TiffPageInfo& page) {
  if (!OwnPathReadsLayout(page)) return false;
  const bool odd_bits = page.bits_per_sample != 8 && page.bits_per_sample != 16;
  const bool plain_cmyk = page.photometric == PHOTOMETRIC_SEPARATED && !page.has_icc_profile;
  const bool huge = static_cast<std::uint64_t>(page.width) * page.height > kMaxPagePixels;
  return page.Bilevel() || odd_bits || page.sample_format == SAMPLEFORMAT_IEEEFP || plain_cmyk ||
         huge;
}

RenderPlan PlanRender(const TiffPageInfo& page, int requested_width) {
  RenderPlan plan;
  plan.page = page;
  plan.bilevel = page.Bilevel();
  plan.own_path = OwnPathDecodes(page);
  double width = page.width, height = page.height;
  double resolution = SquarePixels(page, width, height);
  // The width asked for is that of the page as shown.
  const double shown_width = page.Transposed() ? height : width;
  if (requested_width > 0 && requested_width < shown_width) {
    const double factor = requested_width / shown_width;
    resolution *= factor;
    double& across = page.Transposed() ? height : width;
    double& along = page.Transposed() ? width : height;
    along = std::max(1.0, std::rint(along * factor));
    across = requested_width;
  }
  if (const double unit = UnitMillimetres(page.resolution_unit); unit > 0) {
    plan.pixels_per_mm = resolution / unit;
  }
  const double stored = static_cast<double>(page.width) * page.height;
  plan.too_large = page.width == 0 || page.height == 0 ||
                   width * height > static_cast<double>(kMaxPagePixels) ||
                   stored > static_cast<double>(kMaxSourcePixels) ||
                   (stored > static_cast<double>(kMaxPagePixels) && !plan.own_path);
  if (plan.too_large) return plan;
  plan.scaled_width = Rounded(width);
  plan.scaled_height = Rounded(height);
  plan.out_width = page.Transposed() ? plan.scaled_height : plan.scaled_width;
  plan.out_height = page.Transposed() ? plan.scaled_width : plan.scaled_height;
  if (plan.own_path) {
    plan.hshrink = Shrink(page.width, plan.scaled_width);
    plan.vshrink = Shrink(page.height, plan.scaled_height);
    // What the own path holds while decoding is limited like a picture.
    const double reduced = std::ceil(static_cast<double>(page.width) / plan.hshrink) *
                           std::ceil(static_cast<double>(page.height) / plan.vshrink);
    plan.too_large = reduced > static_cast<double>(kMaxPagePixels);
  }
  return plan;
}

}  // namespace lumo::converter
