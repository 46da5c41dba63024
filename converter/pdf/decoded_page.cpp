/*
 * Finds the size, colour depth and resolution a page will have once decoded, and later decodes and
 * packs its samples for a PDF image. DecodedShapeOf reads only a picture header or plans a TIFF
 * page's rendering. DecodePageSamples plans again, reserves memory for the decode and the packed
 * copy together, decodes, checks the result against the shape it was given, and packs it. Decoder
 * failures reach callers as PageFailure with the decoder's status.
 */
#include "converter/pdf/decoded_page.h"

#include "converter/decode/decoder_failure.h"
#include "converter/decode/render_plan.h"
#include "converter/pages/decode_counts.h"
#include "converter/pages/decode_memory.h"
#include "converter/render/render.h"
#include "converter/workers/decoders.h"

namespace lumo::converter {
namespace {

constexpr double kMillimetresPerInch = 25.4;

// The page's own samples: the first band, or the first three (alpha left out); packed
// to 1 bit a sample for a bilevel shape.
std::string PackSamples(const DecodedPixels& pixels, const DecodedShape& shape) {
  const unsigned char* data = pixels.data.get();
  const std::size_t width = shape.width, bands = static_cast<std::size_t>(pixels.bands);
  const std::size_t components = static_cast<std::size_t>(shape.components);
  // Bilevel rows pack eight samples to a byte, rounded up: a width of 10 takes 2 bytes.
  const std::size_t row_bytes = shape.bits == 1 ? (width + 7) / 8 : width * components;
  std::string samples(row_bytes * shape.height, '\0');
  for (std::size_t y = 0; y < shape.height; ++y) {
    const unsigned char* in = data + y * width * bands;
    char* out = samples.data() + y * row_bytes;
    for (std::size_t x = 0; x < width; ++x) {
      if (shape.bits == 1) {
        // A sample of 128 or more sets a bit, highest bit first: x = 10 sets 0x20 in byte 1.
        if (in[x * bands] >= 128) out[x / 8] = static_cast<char>(out[x / 8] | (0x80 >> (x % 8)));
      } else {
        // Only the first components bands are copied, so an alpha band after them is dropped.
        for (std::size_t c = 0; c < components; ++c) out[x * components + c] = static_cast<char>(in[x * bands + c]);
      }
    }
  }
  return samples;
}

// What call() returns; a lost decode worker or a full queue for them as the page's failure.
template <typename Call>
auto Decoding(Call call) {
  try {
    return call();
  } catch (const DecoderFailure& failure) {
    throw PageFailure(failure.status(), failure.what());
  }
}

RenderPlan TiffPlan(const StoredPage& page, int fd) {
  const PageMapping mapping = Decoding([&] { return decoders::MapTiffPage(fd, page.page); });
  if (mapping.result != PageLookup::kFound) {
    throw PageFailure(500, "the page cannot be read: " + mapping.error);
  }
  RenderPlan plan = PlanRender(mapping.info, 0);
  if (plan.too_large) {
    // Page numbers in messages count from 1.
    throw PageFailure(413, "page " + std::to_string(page.page + 1) + " is " +
                               std::to_string(mapping.info.width) + "x" +
                               std::to_string(mapping.info.height) + " pixels, over the limits");
  }
  return plan;
}

}  // namespace

DecodedShape DecodedShapeOf(int fd, const StoredPage& page) {
  DecodedShape shape;
  if (page.kind != FileKind::kTiff) {
    PictureHeader header;
    if (!Decoding([&] { return decoders::ReadPictureHeader(fd, header); })) {
      throw PageFailure(500, "the picture cannot be read");
    }
    shape.width = header.width;
    shape.height = header.height;
    // A picture of three or more bands is packed as RGB, any other as gray.
    shape.components = header.bands >= 3 ? 3 : 1;
    return shape;
  }
  const RenderPlan plan = TiffPlan(page, fd);
  shape.width = plan.out_width;
  shape.height = plan.out_height;
  shape.components = ShownBands(plan.page) >= 3 ? 3 : 1;
  // A bilevel page stays 1-bit only when unscaled; a scaled one gets 8-bit samples.
  shape.bits = plan.bilevel && !plan.Scaled() ? 1 : 8;
  // For example, 11.811 pixels per mm gives 300 dpi; without a resolution the default of 72 stays.
  if (plan.pixels_per_mm > 0) shape.dpi = plan.pixels_per_mm * kMillimetresPerInch;
  return shape;
}

std::string DecodePageSamples(int fd, const StoredPage& page, const DecodedShape& shape) {
  const bool tiff = page.kind == FileKind::kTiff;
  // Only a TIFF page has a plan; a picture is sized from the shape with room for 4 bands.
  const RenderPlan plan = tiff ? TiffPlan(page, fd) : RenderPlan{};
  const std::uint64_t decoding = tiff ? PlannedBytes(plan, DecodeOutput::kPixels)
                                      : PlannedPictureBytes(shape.width, shape.height, 4);
  // The packed copy is made while the decoded pixels are held.
  const std::uint64_t packed = std::uint64_t{shape.width} * shape.height * static_cast<unsigned>(shape.components);
  const DecodeRoom room = ReserveDecodeMemory(decoding + packed, DecodeDeadline());
  if (room.status != 200) throw PageFailure(room.status, room.reason);
  DecodedPixels pixels;
  RenderOutcome outcome;
  {
    // The braces end the timing right after the decode call.
    const TimedDecoding timed(DecodePath::kPicture);
    outcome = Decoding([&] {
      return tiff ? decoders::DecodeTiffPage(fd, plan, pixels) : decoders::DecodePicture(fd, pixels);
    });
  }
  if (!outcome.ok) {
    throw PageFailure(outcome.too_large ? 413 : 500, "undecodable page: " + outcome.error);
  }
  // The shape came from an earlier call, so a file rewritten in between can decode to another
  // size, which PackSamples, sized by the shape, cannot take.
  if (pixels.width != static_cast<int>(shape.width) || pixels.height != static_cast<int>(shape.height) ||
      pixels.bands < shape.components) {
    throw PageFailure(500, "the page changed while the document was written");
  }
  return PackSamples(pixels, shape);
}

}  // namespace lumo::converter
