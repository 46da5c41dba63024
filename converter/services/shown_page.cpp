/*
 * Decodes a stored page whole for showing, through the decoded-page cache. PlanPage sizes the work
 * first: for a TIFF it asks PlanWholePage for a plan within three quarters of each budget, leaving
 * room for the reductions. It records both the bytes the cache keeps and the bytes held while
 * decoding. DecodeShownPage refuses a plan marked too large with 413. Otherwise it hands
 * FindOrDecodePage the key, the open time, the kept size and a callback that reserves decoding
 * memory, decodes, and builds the reductions from the decoded pixels.
 */
#include "converter/services/shown_page.h"

#include "converter/decode/render_plan.h"
#include "converter/pages/decode_counts.h"
#include "converter/pages/pixel_pyramid.h"
#include "converter/render/render.h"
#include "converter/workers/decoders.h"

namespace lumo::converter {
namespace {

// How a page is decoded, and the memory that takes.
struct PagePlan {
  std::optional<RenderPlan> tiff;
  std::uint64_t page_bytes = 0;    // the pixels and their reductions, kept
  std::uint64_t decode_bytes = 0;  // held while decoding
  bool too_large = false;
};

PagePlan PlanPage(const PageToDecode& page) {
  PagePlan plan;
  std::uint64_t width = page.width, height = page.height;
  int bands = page.bands;
  if (page.tiff) {
    // The reductions take at most a third of the pixels' bytes more.
    plan.tiff = PlanWholePage(*page.tiff, DecodedPagesBudget() / 4 * 3,
                              DecodeMemoryBudget() / 4 * 3);
    plan.tiff->subifd = page.subifd;
    plan.too_large = plan.tiff->too_large;
    // From here the sizes follow the planned output, which may be a reduction, not the stored
    // width and height.
    width = plan.tiff->out_width;
    height = plan.tiff->out_height;
    bands = ShownBands(plan.tiff->page);
    plan.decode_bytes = PlannedBytes(*plan.tiff, DecodeOutput::kPixels);
  } else {
    // A JPEG, PNG or GIF picture is decoded at its own size, so width, height and bands stay as
    // the page gives them.
    plan.decode_bytes = PlannedPictureBytes(page.width, page.height, page.bands);
  }
  // Example: a 1000x800 page of 3 bands keeps 2,400,000 bytes of pixels before its reductions.
  const std::uint64_t pixels = width * height * static_cast<std::uint64_t>(bands);
  const std::uint64_t reductions = ReductionBytes(width, height, bands);
  plan.page_bytes = pixels + reductions;
  // The reductions are made while the decoded pixels are held.
  plan.decode_bytes += reductions;
  return plan;
}

PageDecoding Decode(const PageToDecode& page, const PagePlan& plan, Deadline deadline) {
  PageDecoding decoding;
  const DecodeRoom room = ReserveDecodeMemory(plan.decode_bytes, deadline);
  // A reservation that fails returns its status and reason with no page, before anything is
  // decoded.
  if (room.status != 200) return PageDecoding{nullptr, room.status, room.reason};
  const TimedDecoding timed(DecodePath::kPage);
  auto decoded = std::make_shared<DecodedPage>();
  // The full size keeps the page's shown size even when the plan decodes a reduction of it.
  decoded->full_width = page.width;
  decoded->full_height = page.height;
  const RenderOutcome outcome = plan.tiff ? decoders::DecodeTiffPage(page.fd, *plan.tiff, decoded->pixels)
                                          : decoders::DecodePicture(page.fd, decoded->pixels);
  if (!outcome.ok) {
    // A decoder that ran past its limits answers 413; any other failure answers 500.
    decoding.status = outcome.too_large ? 413 : 500;
    decoding.error = outcome.error;
    return decoding;
  }
  decoded->reductions = MakeReductions(decoded->pixels);
  decoded->blocks = outcome.blocks;
  decoded->damaged_blocks = outcome.damaged_blocks;
  // The damage text is kept only when at least one block was damaged.
  if (outcome.damaged_blocks > 0) decoded->damage = outcome.damage;
  decoding.page = std::move(decoded);
  return decoding;
}

}  // namespace

PageDecoding DecodeShownPage(const PageToDecode& page) {
  const PagePlan plan = PlanPage(page);
  if (plan.too_large) {
    return PageDecoding{nullptr, 413,
                        "the page is " + std::to_string(page.width) + "x" +
                            std::to_string(page.height) + " pixels, over the limits"};
  }
  return FindOrDecodePage(page.key, page.opened_at_ns, plan.page_bytes,
                          [&page, &plan](Deadline deadline) { return Decode(page, plan, deadline); });
}

}  // namespace lumo::converter
