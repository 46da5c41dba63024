/*
 * Turns rows of decoded TIFF samples into 8-bit pixels for the own path. OwnPathReadsLayout judges
 * a page from its tags. MakeSampleLayout then builds one SampleLayout a page: the table from
 * sample value to 8 bits and the palette colours. ConvertRow uses that layout for each row, with
 * UnpackPlane spreading every plane's samples into a scratch row at `samples` bytes a pixel and
 * ToOutput mapping each pixel to gray or RGB and alpha. The layout must come from MakeSampleLayout
 * for the same page, because the unpackers index scale and palette by raw sample values.
 */
#include "converter/decode/sample_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo::converter {
namespace {

bool KnownPhotometric(std::uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
         photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE ||
         photometric == PHOTOMETRIC_SEPARATED;
}

// Palette, min-is-white and min-is-black all count one colour sample.
int ColourSamples(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      return 3;
    case PHOTOMETRIC_SEPARATED:
      return 4;
    default:
      return 1;
  }
}

std::uint8_t FloatTo8(double value) {
  // Negative values fall here as well. Example: 0.5 gives lround(127.5) = 128.
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(value * 255));
}

// Unpacks n samples a pixel with get(i), the i-th sample of the row as 8 bits, into
// scratch at layout.samples a pixel, starting at sample `first`.
template <typename Get>
void UnpackWith(const SampleLayout& layout, std::uint32_t width, int n, int first,
                std::uint8_t* scratch, Get get) {
  const auto samples = static_cast<std::size_t>(layout.samples);
  // In the contiguous case, get walks every sample of the row in order. A separate plane has n = 1
  // and always differs from samples, because separate is set only for more than one sample.
  if (n == layout.samples) {  // contiguous: straight through
    const std::size_t count = width * samples;
    for (std::size_t i = 0; i < count; ++i) scratch[i] = get(i);
    return;
  }
  // Puts the x-th sample of one plane into slot `first` of pixel x, interleaving the planes in
  // scratch.
  for (std::size_t x = 0; x < width; ++x) scratch[x * samples + static_cast<std::size_t>(first)] = get(x);
}

// Unpacks one plane's row (n samples a pixel) as 8-bit values.
void UnpackPlane(const SampleLayout& layout, const std::uint8_t* data, std::uint32_t width, int n,
                 int first, std::uint8_t* scratch) {
  const std::uint8_t* scale = layout.scale.data();
  // Floating layouts have an empty scale table and read their values directly.
  if (layout.floating) {
    if (layout.bits == 32) {
      UnpackWith(layout, width, n, first, scratch, [data](std::size_t i) {
        float value;
        std::memcpy(&value, data + i * 4, 4);
        return FloatTo8(value);
      });
    } else {
      UnpackWith(layout, width, n, first, scratch, [data](std::size_t i) {
        double value;
        std::memcpy(&value, data + i * 8, 8);
        return FloatTo8(value);
      });
    }
    return;
  }
  switch (layout.bits) {
    case 1:
      UnpackWith(layout, width, n, first, scratch, [data, scale](std::size_t i) {
        // The first sample is the top bit. Example: i = 10 reads byte 1, shifted right by 5.
        return scale[(static_cast<unsigned>(data[i >> 3]) >> (7 - (i & 7))) & 1u];
      });
      break;
    case 4:
      UnpackWith(layout, width, n, first, scratch, [data, scale](std::size_t i) {
        // The high nibble comes first. Example: i = 3 reads the low nibble of byte 1.
        return scale[(static_cast<unsigned>(data[i >> 1]) >> (i & 1 ? 0 : 4)) & 15u];
      });
      break;
    case 8:
      UnpackWith(layout, width, n, first, scratch,
                 [data, scale](std::size_t i) { return scale[data[i]]; });
      break;
    case 16:
      UnpackWith(layout, width, n, first, scratch, [data, scale](std::size_t i) {
        std::uint16_t value;
        std::memcpy(&value, data + i * 2, 2);  // libtiff gives the machine's byte order
        // A 16-bit table has 65536 entries, so every value has one.
        return scale[value];
      });
      break;
    default: {
      // Packed from the most significant bit on; each row starts on a byte.
      const std::size_t bits = static_cast<std::size_t>(layout.bits);
      // Example: 12-bit samples at i = 1 read bits 12 to 23, which span bytes 1 and 2.
      UnpackWith(layout, width, n, first, scratch, [data, scale, bits](std::size_t i) {
        std::uint32_t value = 0;
        for (std::size_t at = i * bits; at < (i + 1) * bits; ++at) {
          value = (value << 1) | ((static_cast<std::uint32_t>(data[at >> 3]) >> (7 - (at & 7))) & 1u);
        }
        return scale[value];
      });
    }
  }
}

void ToOutput(const SampleLayout& layout, const std::uint8_t* in, std::uint8_t* out) {
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      out[0] = static_cast<std::uint8_t>(255 - in[0]);
      break;
    case PHOTOMETRIC_MINISBLACK:
      out[0] = in[0];
      break;
    case PHOTOMETRIC_PALETTE:
      // For a palette, in[0] is the index itself, because the scale table maps palette values to
      // themselves.
      std::memcpy(out, &layout.palette[in[0] * 3u], 3);
      break;
    case PHOTOMETRIC_RGB:
      std::memcpy(out, in, 3);
      break;
    default: {  // CMYK
      // Example: C = 0 and K = 128 give k = 127, so red becomes 127 * 255 / 255 = 127.
      const unsigned k = 255u - in[3];
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(k * (255u - in[c]) / 255u);
    }
  }
  if (!layout.alpha) return;
  const int colours = layout.out_bands - 1;
  // Alpha is the first sample after the colour samples; any further extras are dropped.
  const std::uint8_t alpha = in[layout.colour_samples];
  out[colours] = alpha;
  // Divides with rounding and clamps at 255; alpha 0 or 255 leaves the colours alone. Example: 64
  // at alpha 128 gives (16320 + 64) / 128 = 128.
  if (layout.associated && alpha > 0 && alpha < 255) {
    for (int c = 0; c < colours; ++c) {
      out[c] = static_cast<std::uint8_t>(std::min(255u, (out[c] * 255u + alpha / 2u) / alpha));
    }
  }
}

}  // namespace

bool OwnPathReadsLayout(const TiffPageInfo& page) {
  if (!KnownPhotometric(page.photometric)) return false;
  // JPEG-compressed pages are never read here.
  if (page.compression == COMPRESSION_JPEG || page.compression == COMPRESSION_OJPEG) return false;
  // Alpha and a few spot colours beside the colour samples; a page claiming thousands of
  // samples a pixel would cost that many times a pixel's work.
  if (page.samples_per_pixel < ColourSamples(page.photometric) ||
      page.samples_per_pixel > ColourSamples(page.photometric) + 8) {
    return false;
  }
  if (page.photometric == PHOTOMETRIC_SEPARATED && page.ink_set != INKSET_CMYK) return false;
  // A palette index must fit 8 bits, the most a 256-entry colour table takes.
  if (page.photometric == PHOTOMETRIC_PALETTE &&
      (page.samples_per_pixel != 1 || page.bits_per_sample > 8)) {
    return false;
  }
  if (page.sample_format == SAMPLEFORMAT_IEEEFP) {
    return page.bits_per_sample == 32 || page.bits_per_sample == 64;
  }
  // Signed integers are refused, since the format must be unsigned.
  return page.sample_format == SAMPLEFORMAT_UINT && page.bits_per_sample >= 1 &&
         page.bits_per_sample <= 16;
}

StatusOr<SampleLayout> MakeSampleLayout(TIFF* tif, const TiffPageInfo& page) {
  if (!OwnPathReadsLayout(page)) {
    return Status::Error("a sample layout the converter does not read");
  }
  SampleLayout layout;
  layout.bits = page.bits_per_sample;
  layout.samples = page.samples_per_pixel;
  layout.photometric = page.photometric;
  layout.colour_samples = ColourSamples(page.photometric);
  layout.floating = page.sample_format == SAMPLEFORMAT_IEEEFP;
  layout.separate = page.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
  layout.alpha = layout.samples > layout.colour_samples &&
                 (page.first_extra == EXTRASAMPLE_ASSOCALPHA ||
                  page.first_extra == EXTRASAMPLE_UNASSALPHA);
  layout.associated = layout.alpha && page.first_extra == EXTRASAMPLE_ASSOCALPHA;
  // A palette has one sample but gives RGB.
  const bool gray = layout.colour_samples == 1 && page.photometric != PHOTOMETRIC_PALETTE;
  layout.out_bands = (gray ? 1 : 3) + (layout.alpha ? 1 : 0);
  if (layout.floating) return layout;

  // Example: 4 bits gives max 15, so v = 1 maps to (255 + 7) / 15 = 17. At 16 bits the table has
  // 65536 entries.
  const std::uint32_t max = (1u << layout.bits) - 1;
  layout.scale.resize(max + 1u);
  for (std::uint32_t v = 0; v <= max; ++v) {
    layout.scale[v] = page.photometric == PHOTOMETRIC_PALETTE
                          ? static_cast<std::uint8_t>(v)
                          : static_cast<std::uint8_t>((v * 255u + max / 2) / max);
  }
  if (page.photometric != PHOTOMETRIC_PALETTE) return layout;
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // Read from tif's current directory, which must therefore be this page's.
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    return Status::Error("a palette page without a colour map");
  }
  bool sixteen = false;
  // If any entry exceeds 255 the map is taken as 16-bit and its high bytes are kept (65535 becomes
  // 255); otherwise entries are used as they are.
  for (std::uint32_t v = 0; v <= max; ++v) sixteen |= red[v] > 255 || green[v] > 255 || blue[v] > 255;
  const int shift = sixteen ? 8 : 0;
  layout.palette.resize((max + 1u) * 3);
  for (std::uint32_t v = 0; v <= max; ++v) {
    layout.palette[v * 3] = static_cast<std::uint8_t>(red[v] >> shift);
    layout.palette[v * 3 + 1] = static_cast<std::uint8_t>(green[v] >> shift);
    layout.palette[v * 3 + 2] = static_cast<std::uint8_t>(blue[v] >> shift);
  }
  return layout;
}

std::size_t PlaneRowBytes(const SampleLayout& layout, std::uint32_t width) {
  const std::uint64_t per_pixel = layout.separate ? 1 : static_cast<std::uint64_t>(layout.samples);
  // Example: 3 contiguous 12-bit samples at width 5 make 180 bits, so (180 + 7) / 8 = 23 bytes.
  return static_cast<std::size_t>((width * per_pixel * static_cast<std::uint64_t>(layout.bits) + 7) / 8);
}

void ConvertRow(const SampleLayout& layout, const std::uint8_t* const* planes,
                std::uint32_t width, std::vector<std::uint8_t>& scratch, std::uint8_t* out) {
  const auto samples = static_cast<std::size_t>(layout.samples);
  const std::size_t needed = width * samples;
  // scratch only grows, so it is sized once for the widest row seen.
  if (scratch.size() < needed) scratch.resize(needed);
  if (layout.separate) {
    for (int p = 0; p < layout.samples; ++p) UnpackPlane(layout, planes[p], width, 1, p, scratch.data());
  } else {
    UnpackPlane(layout, planes[0], width, layout.samples, 0, scratch.data());
  }
  // Single-sample gray skips ToOutput, because scratch already holds the output bytes.
  if (layout.samples == 1 && layout.photometric == PHOTOMETRIC_MINISBLACK) {
    std::memcpy(out, scratch.data(), width);
    return;
  }
  if (layout.samples == 1 && layout.photometric == PHOTOMETRIC_MINISWHITE) {
    for (std::uint32_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(255 - scratch[x]);
    return;
  }
  const auto out_bands = static_cast<std::size_t>(layout.out_bands);
  for (std::size_t x = 0; x < width; ++x) ToOutput(layout, scratch.data() + x * samples, out + x * out_bands);
}

}  // namespace lumo::converter
