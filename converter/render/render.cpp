/*
 * Turns a planned TIFF page into a PNG or into pixels in memory, and decodes or measures other
 * pictures that libvips reads. BuildPage is the shared path. It starts libvips and loads the page
 * either through libvips's TIFF loader or through the own decoder, as plan.own_path chooses. It
 * then scales the page to the planned size, unless an unscaled bilevel page can be written as
 * 1-bit gray, and turns it as its Orientation tag says. RenderTiffPage encodes the result and
 * DecodeTiffPage takes its pixels. Both add libtiff's reason when a libvips-loaded page fails.
 */
#include "converter/render/render.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "converter/decode/own_decode.h"
#include "converter/render/scale.h"
#include "converter/render/vips_image.h"
#include "converter/render/vips_pixels.h"

namespace lumo::converter {
namespace {

using Image = VipsImagePtr;
using Unref = VipsUnref;

// Passes outcome.error as the error text of ApplyVips, so each step's failure lands in the
// outcome.
bool Apply(Image& image, RenderOutcome& outcome, const char* what, auto operation) {
  return ApplyVips(image, outcome.error, what, operation);
}

// Turns the image as the Orientation tag says. The picture is made whole in memory
// first (it is at most the planned size), since turning reads it out of order.
bool Orient(Image& image, int orientation, RenderOutcome& outcome) {
  // Orientation 1 is the page as stored: no copy, no turn.
  if (orientation == 1) return true;
  VipsImage* whole = vips_image_copy_memory(image.get());
  if (!whole) {
    outcome.error = "libvips cannot hold the picture";
    return false;
  }
  image.reset(whole);
  // Orientations 5 to 8 swap the axes. 3 turns by 180, 8 by 270, and 5, 6 and 7 by 90. 2 and 4
  // only mirror, so orientation 7 turns by 90 and then flips upside down.
  const bool quarter = orientation >= 5;
  const VipsAngle angle = orientation == 3 ? VIPS_ANGLE_D180
                          : orientation == 8 ? VIPS_ANGLE_D270
                          : quarter ? VIPS_ANGLE_D90 : VIPS_ANGLE_D0;
  if (angle != VIPS_ANGLE_D0 && !Apply(image, outcome, "turn the page", [angle](VipsImage* i, VipsImage** o) {
        return vips_rot(i, o, angle, nullptr);
      })) {
    return false;
  }
  // Mirrored orientations: 2 and 5 across, 4 and 7 upside down.
  const bool across = orientation == 2 || orientation == 5;
  const bool upside = orientation == 4 || orientation == 7;
  // Orientations 3, 6 and 8 are finished by the turn alone.
  if (!across && !upside) return true;
  const VipsDirection direction = across ? VIPS_DIRECTION_HORIZONTAL : VIPS_DIRECTION_VERTICAL;
  return Apply(image, outcome, "mirror the page", [direction](VipsImage* i, VipsImage** o) {
    return vips_flip(i, o, direction, nullptr);
  });
}

// The page through libvips's loader, as 8-bit pixels.
bool LoadWithVips(int fd, const RenderPlan& plan, Image& image, RenderOutcome& outcome) {
  std::unique_ptr<VipsSource, Unref> source(vips_source_new_from_descriptor(fd));
  VipsImage* loaded = nullptr;
  // Sequential access reads the page once from top to bottom; Orient copies the picture into
  // memory before anything reads it out of order.
  if (!source || vips_tiffload_source(source.get(), &loaded, "page", plan.page.directory, "subifd", plan.subifd, "access",
                                      VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                      nullptr) != 0) {
    outcome.error = "libvips cannot load the page";
    return false;
  }
  image.reset(loaded);
  // The planned sizes come from the directory, so a page that decodes to another size would be
  // scaled wrongly.
  if (static_cast<std::uint32_t>(image->Xsize) != plan.page.width ||
      static_cast<std::uint32_t>(image->Ysize) != plan.page.height) {
    outcome.error = "the page decodes as " + std::to_string(image->Xsize) + "x" +
                    std::to_string(image->Ysize) + ", its directory says " +
                    std::to_string(plan.page.width) + "x" + std::to_string(plan.page.height);
    return false;
  }
  return ToEightBit(image, outcome.error);
}

// The page through the own path, as 8-bit pixels that `own` holds.
bool LoadWithOwnPath(int fd, const RenderPlan& plan, OwnPicture& own, Image& image,
                     RenderOutcome& outcome) {
  StatusOr<OwnPicture> decoded = DecodeWithOwnPath(fd, plan.page, plan.hshrink, plan.vshrink);
  if (!decoded.ok()) {
    outcome.error = decoded.status().message();
    return false;
  }
  own = std::move(decoded).value();
  // The own decoder's block counts and damage note go into the outcome, so a partial picture can
  // be reported.
  outcome.blocks = own.blocks;
  outcome.damaged_blocks = own.damaged_blocks;
  outcome.damage = own.damage;
  // libvips wraps own.pixels without copying them, which is why own must outlive image (see Render
  // and DecodeTiffPage).
  image.reset(vips_image_new_from_memory(own.pixels.data(), own.pixels.size(),
                                         static_cast<int>(own.width), static_cast<int>(own.height),
                                         own.bands, VIPS_FORMAT_UCHAR));
  if (!image) outcome.error = "libvips cannot take the decoded pixels";
  return image != nullptr;
}

bool Encode(Image& image, const RenderPlan& plan, int bitdepth, RenderOutcome& outcome) {
  // libvips keeps resolution in pixels per millimetre, which the PNG saver writes out; a plan with
  // no positive value leaves the resolution as loaded.
  if (plan.pixels_per_mm > 0) {
    const double resolution = plan.pixels_per_mm;
    if (!Apply(image, outcome, "set the resolution", [resolution](VipsImage* i, VipsImage** o) {
          return vips_copy(i, o, "xres", resolution, "yres", resolution, nullptr);
        })) {
      return false;
    }
  }
  void* buffer = nullptr;
  size_t length = 0;
  // The text names both decoding and encoding because a libvips-loaded page is decoded only while
  // the saver pulls its pixels.
  if (vips_pngsave_buffer(image.get(), &buffer, &length, "bitdepth", bitdepth, nullptr) != 0) {
    outcome.error = "libvips cannot decode and encode the page";
    return false;
  }
  outcome.png.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return true;
}

// The planned page, scaled and turned, as 8-bit pixels; bitdepth 1 when it may be
// written as 1-bit gray (an unscaled bilevel page: black is 0 and white 255).
bool BuildPage(int fd, const RenderPlan& plan, OwnPicture& own, Image& image,
               RenderOutcome& outcome, int& bitdepth) {
  if (Status started = StartVips(); !started.ok()) {
    outcome.error = started.message();
    return false;
  }
  if (plan.own_path ? !LoadWithOwnPath(fd, plan, own, image, outcome)
                    : !LoadWithVips(fd, plan, image, outcome)) {
    return false;
  }
  bitdepth = 8;
  // Scaling comes before turning, so scaled_width and scaled_height are along the stored axes. The
  // turn also works on a picture of at most the planned size.
  if (plan.bilevel && !plan.Scaled() && image->Bands == 1) {
    bitdepth = 1;
  } else if (!ScaleExactly(image, plan.scaled_width, plan.scaled_height, outcome.error)) {
    return false;
  }
  return Orient(image, plan.page.orientation, outcome);
}

// The rendering, without the cause of a libvips failure.
RenderOutcome Render(int fd, const RenderPlan& plan) {
  RenderOutcome outcome;
  OwnPicture own;  // outlives every image made from its pixels
  Image image;
  int bitdepth = 8;
  if (BuildPage(fd, plan, own, image, outcome, bitdepth)) {
    outcome.ok = Encode(image, plan, bitdepth, outcome);
  }
  return outcome;
}

// Adds libtiff's reason to a failure of a page that libvips decoded.
void AddLibtiffCause(int fd, const RenderPlan& plan, RenderOutcome& outcome) {
  if (outcome.ok || plan.own_path) return;
  // libvips decodes as late as the encoding: whatever step failed, libtiff on a
  // handle of this request's own tells why.
  const std::string cause = LibtiffDecodeError(fd, plan.page.directory);
  if (!cause.empty()) outcome.error += " (" + cause + ")";
}

}  // namespace

RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan) {
  RenderOutcome outcome = Render(fd, plan);
  AddLibtiffCause(fd, plan, outcome);
  return outcome;
}

// The caller has already built the image; the plan only supplies the resolution, and the output is
// always 8-bit.
RenderOutcome EncodeThumbnail(VipsImagePtr image, const RenderPlan& plan) {
  RenderOutcome outcome;
  outcome.ok = Encode(image, plan, 8, outcome);
  return outcome;
}

RenderOutcome DecodeTiffPage(int fd, const RenderPlan& plan, DecodedPixels& pixels) {
  RenderOutcome outcome;
  {
    OwnPicture own;
    Image image;
    int bitdepth = 8;
    outcome.ok = BuildPage(fd, plan, own, image, outcome, bitdepth) &&
                 TakePixels(image, "page", pixels, outcome.error);
  }
  AddLibtiffCause(fd, plan, outcome);
  return outcome;
}

RenderOutcome DecodePicture(int fd, DecodedPixels& pixels) {
  RenderOutcome outcome;
  if (Status started = StartVips(); !started.ok()) {
    outcome.error = started.message();
    return outcome;
  }
  std::unique_ptr<VipsSource, Unref> source(vips_source_new_from_descriptor(fd));
  // The empty option string lets libvips pick the loader from the file's content.
  Image image(source ? vips_image_new_from_source(source.get(), "", "access",
                                                  VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                  VIPS_FAIL_ON_ERROR, nullptr)
                     : nullptr);
  if (!image) {
    outcome.error = "libvips cannot load the picture";
    return outcome;
  }
  // The product is taken in 64 bits, and the longer side is also checked against kMaxPageSide.
  if (static_cast<std::int64_t>(image->Xsize) * image->Ysize > static_cast<std::int64_t>(kMaxPagePixels) ||
      static_cast<std::uint32_t>(std::max(image->Xsize, image->Ysize)) > kMaxPageSide) {
    outcome.error = "the picture is " + std::to_string(image->Xsize) + "x" +
                    std::to_string(image->Ysize) + " pixels, over the limit";
    outcome.too_large = true;
    return outcome;
  }
  // vips_autorot turns the picture as its orientation metadata says, so the pixels come out
  // upright.
  outcome.ok = ToEightBit(image, outcome.error) &&
               Apply(image, outcome, "turn the picture", [](VipsImage* i, VipsImage** o) {
                 return vips_autorot(i, o, nullptr);
               }) &&
               TakePixels(image, "page", pixels, outcome.error);
  return outcome;
}

bool ReadPictureHeader(int fd, PictureHeader& header) {
  if (!StartVips().ok()) return false;
  std::unique_ptr<VipsSource, Unref> source(vips_source_new_from_descriptor(fd));
  // Only the header is asked for; no pixels are decoded here.
  Image image(source ? vips_image_new_from_source(source.get(), "", nullptr) : nullptr);
  if (!image) return false;
  int orientation = 1;
  if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION)) {
    vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation);
  }
  // Orientations 5 to 8 swap the sides: a picture stored as 600x800 with orientation 6 reports
  // 800x600.
  const bool transposed = orientation >= 5 && orientation <= 8;
  header.width = static_cast<std::uint32_t>(transposed ? image->Ysize : image->Xsize);
  header.height = static_cast<std::uint32_t>(transposed ? image->Xsize : image->Ysize);
  header.bands = image->Bands;
  return true;
}

}  // namespace lumo::converter
