/*
 * Builds the reduced copies of a decoded page. MakeReductions halves the pixels again and again,
 * each time from the previous result, until the longer side is at most kPyramidTopSide.
 * ReductionBytes predicts their total size from the dimensions alone, using the same rounding.
 * HalveInto walks source rows in pairs and picks a filter by band count: plain averaging for one
 * or three bands, and alpha weighting for any other count, with the last band as alpha.
 */
#include "converter/pages/pixel_pyramid.h"

#include <algorithm>

namespace lumo::converter {
namespace {

bool NeedsHalving(std::uint64_t width, std::uint64_t height) {
  // The test is strictly greater: a 512 x 300 page gets no reductions, while a 513 x 300 page gets
  // one.
  return std::max(width, height) > kPyramidTopSide;
}

// The sums of up to 2 x 2 pixels, per band, and how many pixels went in.
struct Box {
  // Four sums limit Box to four bands; unsigned has room for a weighted sum, which is at most four
  // times 255 x 255.
  unsigned sums[4] = {0, 0, 0, 0};
  unsigned count = 0;

  void Add(const unsigned char* pixel, int bands) {
    for (int b = 0; b < bands; ++b) sums[b] += pixel[b];
    ++count;
  }
  // With alpha, colours weighted by it.
  void AddWeighted(const unsigned char* pixel, int bands) {
    const unsigned alpha = pixel[bands - 1];
    for (int b = 0; b + 1 < bands; ++b) sums[b] += pixel[b] * alpha;
    sums[bands - 1] += alpha;
    ++count;
  }
  void Write(unsigned char* out, int bands) const {
    // Adding half the count rounds to nearest: samples 10 and 11 give (21 + 1) / 2 = 11.
    for (int b = 0; b < bands; ++b) out[b] = static_cast<unsigned char>((sums[b] + count / 2) / count);
  }
  void WriteWeighted(unsigned char* out, int bands) const {
    const unsigned alpha = sums[bands - 1];
    for (int b = 0; b + 1 < bands; ++b) {
      // Dividing by the alpha sum undoes the weighting. A 200 at alpha 255 beside a 0 at alpha 0
      // gives 51000 / 255 = 200, not the 100 of a plain mean. Where all alpha is 0 the colour is
      // 0.
      out[b] = static_cast<unsigned char>(alpha == 0 ? 0 : (sums[b] + alpha / 2) / alpha);
    }
    // Alpha itself is a plain mean: in that example (255 + 1) / 2 = 128.
    out[bands - 1] = static_cast<unsigned char>((alpha + count / 2) / count);
  }
};

// Averages rows y and y + 1 (when there) of the source into one row of the halving.
template <int kBands>
void HalveRow(const unsigned char* top, const unsigned char* bottom, int width,
              unsigned char* out) {
  const int pairs = width / 2;
  for (int x = 0; x < pairs; ++x, top += 2 * kBands, out += kBands) {
    for (int b = 0; b < kBands; ++b) {
      unsigned sum = top[b] + top[kBands + b];
      if (bottom) sum += bottom[b] + bottom[kBands + b];
      const unsigned count = bottom ? 4 : 2;
      out[b] = static_cast<unsigned char>((sum + count / 2) / count);
    }
    // bottom steps here because the loop header steps only top and out, and bottom may be null.
    if (bottom) bottom += 2 * kBands;
  }
  // An odd width leaves one column: width 5 makes two pairs, then averages column 4 over two
  // pixels, or one on a last odd row.
  if (width % 2 == 1) {
    Box box;
    box.Add(top, kBands);
    if (bottom) box.Add(bottom, kBands);
    box.Write(out, kBands);
  }
}

void HalveRowWeighted(const unsigned char* top, const unsigned char* bottom, int width, int bands,
                      unsigned char* out) {
  for (int x = 0; x < width; x += 2, out += bands) {
    Box box;
    const int across = std::min(2, width - x);
    for (int i = 0; i < across; ++i) {
      box.AddWeighted(top + (x + i) * bands, bands);
      if (bottom) box.AddWeighted(bottom + (x + i) * bands, bands);
    }
    box.WriteWeighted(out, bands);
  }
}

void HalveInto(const DecodedPixels& in, unsigned char* out, int out_width) {
  const std::size_t in_stride = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.bands);
  const std::size_t out_stride = static_cast<std::size_t>(out_width) * static_cast<std::size_t>(in.bands);
  const unsigned char* data = in.data.get();
  for (int y = 0; y < in.height; y += 2, out += out_stride) {
    const unsigned char* top = data + static_cast<std::size_t>(y) * in_stride;
    // The last row of an odd height has no partner and is averaged on its own.
    const unsigned char* bottom = y + 1 < in.height ? top + in_stride : nullptr;
    switch (in.bands) {
      case 1: HalveRow<1>(top, bottom, in.width, out); break;
      case 3: HalveRow<3>(top, bottom, in.width, out); break;
      default: HalveRowWeighted(top, bottom, in.width, in.bands, out); break;
    }
  }
}

}  // namespace

DecodedPixels HalvePixels(const DecodedPixels& pixels) {
  DecodedPixels half;
  // Rounding up keeps the odd edge: 5 x 3 halves to 3 x 2.
  half.width = (pixels.width + 1) / 2;
  half.height = (pixels.height + 1) / 2;
  half.bands = pixels.bands;
  half.bytes = static_cast<std::size_t>(half.width) * static_cast<std::size_t>(half.height) *
               static_cast<std::size_t>(half.bands);
  std::shared_ptr<unsigned char[]> data(new unsigned char[half.bytes]);
  HalveInto(pixels, data.get(), half.width);
  // The aliasing constructor lets data share ownership of the array while pointing to const
  // elements.
  half.data = std::shared_ptr<const unsigned char>(data, data.get());
  return half;
}

std::vector<DecodedPixels> MakeReductions(const DecodedPixels& pixels) {
  std::vector<DecodedPixels> reductions;
  for (DecodedPixels above = pixels; NeedsHalving(static_cast<std::uint64_t>(above.width),
                                                  static_cast<std::uint64_t>(above.height));) {
    // Each copy pushed shares its buffer with above through data's shared pointer.
    above = HalvePixels(above);
    reductions.push_back(above);
  }
  return reductions;
}

std::uint64_t ReductionBytes(std::uint64_t width, std::uint64_t height, int bands) {
  std::uint64_t bytes = 0;
  while (NeedsHalving(width, height)) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    // Example: 2000 x 1000 with 3 bands gives 1000 x 500 (1500000 bytes), then 500 x 250 (375000
    // bytes), a total of 1875000.
    bytes += width * height * static_cast<std::uint64_t>(bands);
  }
  return bytes;
}

}  // namespace lumo::converter
