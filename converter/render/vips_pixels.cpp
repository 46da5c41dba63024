/*
 * Turns a libvips image into the converter's 8-bit pixels in two steps that callers run in order:
 * ToEightBit brings the bands to gray or sRGB and the samples to unsigned char, then TakePixels
 * computes the image into newly allocated memory and hands it to a DecodedPixels. The only state
 * the two share is the image passed by reference, which each successful ApplyVips step replaces
 * with its result.
 */
#include "converter/render/vips_pixels.h"

#include <memory>

#include "converter/pages/pixel_memory.h"

namespace lumo::converter {

bool ToEightBit(VipsImagePtr& image, std::string& error) {
  VipsImage* in = image.get();
  // The alpha band is left out of the colour count: RGBA's 4 bands give 3 colour bands, and gray
  // with alpha's 2 give 1.
  const bool alpha = vips_image_hasalpha(in);
  const int colour_bands = in->Bands - (alpha ? 1 : 0);
  const VipsInterpretation interpretation = vips_image_guess_interpretation(in);
  const bool gray = colour_bands <= 1 || interpretation == VIPS_INTERPRETATION_B_W ||
                    interpretation == VIPS_INTERPRETATION_GREY16;
  const VipsInterpretation target = gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  // Nothing to convert: for example, an 8-bit sRGB image with alpha (4 bands, 3 of them colour) is
  // returned as it is.
  const bool ready = in->BandFmt == VIPS_FORMAT_UCHAR &&
                     ((gray && colour_bands == 1) ||
                      (!gray && colour_bands == 3 && interpretation == VIPS_INTERPRETATION_sRGB));
  if (ready) return true;
  // CMYK with an embedded profile is checked before the general conversion, so that its own
  // profile rather than libvips's default is used.
  if (interpretation == VIPS_INTERPRETATION_CMYK && vips_image_get_typeof(in, VIPS_META_ICC_NAME)) {
    // The page's own profile to sRGB, colorimetric as printers proof.
    if (!ApplyVips(image, error, "apply the colour profile", [](VipsImage* i, VipsImage** o) {
          return vips_icc_transform(i, o, "srgb", "embedded", TRUE, "intent",
                                    VIPS_INTENT_RELATIVE, "depth", 8, nullptr);
        })) {
      return false;
    }
  } else if (interpretation != target && vips_colourspace_issupported(in)) {
    if (!ApplyVips(image, error, "convert the colours", [target](VipsImage* i, VipsImage** o) {
          return vips_colourspace(i, o, target, nullptr);
        })) {
      return false;
    }
  } else if (colour_bands != 1 && colour_bands != 3) {
    // No known colour space: keep the first (gray) or first three (colour) bands.
    const int keep = gray ? 1 : 3;
    if (!ApplyVips(image, error, "pick the colour bands", [keep](VipsImage* i, VipsImage** o) {
          return vips_extract_band(i, o, 0, "n", keep, nullptr);
        })) {
      return false;
    }
  }
  // Any branch above, or none, may leave samples wider than 8 bits, so the format is checked again
  // after them.
  if (image->BandFmt == VIPS_FORMAT_UCHAR) return true;
  return ApplyVips(image, error, "cast to 8 bits", [](VipsImage* i, VipsImage** o) {
    return vips_cast(i, o, VIPS_FORMAT_UCHAR, nullptr);
  });
}

bool TakePixels(VipsImagePtr& image, const char* what, DecodedPixels& pixels,
                std::string& error) {
  // 8-bit samples: a byte each.
  const std::size_t bytes = static_cast<std::size_t>(image->Xsize) *
                            static_cast<std::size_t>(image->Ysize) *
                            static_cast<std::size_t>(image->Bands);
  // Memory is allocated only for a non-empty 8-bit image; otherwise target stays empty and the
  // failure below is reported. A 512 x 512 RGB image takes 512 * 512 * 3 = 786432 bytes.
  std::shared_ptr<unsigned char> memory =
      bytes > 0 && image->BandFmt == VIPS_FORMAT_UCHAR ? AllocatePixels(bytes) : nullptr;
  // libvips computes the image straight into the memory allocated for it.
  VipsImagePtr target;
  if (memory) {
    target.reset(vips_image_new_from_memory(memory.get(), bytes, image->Xsize, image->Ysize,
                                            image->Bands, VIPS_FORMAT_UCHAR));
  }
  // Writing into the memory-backed image runs the whole pipeline; pixels is left unchanged when
  // this fails.
  if (!target || vips_image_write(image.get(), target.get()) != 0) {
    error = std::string("libvips cannot decode the ") + what + " into memory";
    return false;
  }
  // pixels takes over the memory, which outlives target, freed at the end of the function.
  pixels.data = std::move(memory);
  pixels.bytes = bytes;
  pixels.width = image->Xsize;
  pixels.height = image->Ysize;
  pixels.bands = image->Bands;
  return true;
}

}  // namespace lumo::converter
