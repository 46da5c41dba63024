#include "converter/services/cut_page.h"

#include <algorithm>
#include <vector>

#include "converter/decode/level_region.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/tiff_levels.h"
#include "converter/pages/decode_counts.h"
#include "converter/render/region_read.h"
#include "converter/services/kept_levels.h"
#include "converter/workers/decoders.h"

namespace lumo::converter {
namespace {

// The page's stored levels that stand for it as shown: the page alone unless it is shown
// as stored; reduced levels only where libvips decodes them whole too.
std::vector<TiffLevel> UsableLevels(const PageToDecode& page) {
  std::vector<TiffLevel> levels = LevelsOfPage(page.fd, *page.tiff, page.key, page.opened_at_ns);
  if (page.tiff->orientation != 1 || !page.tiff->SquarePixels()) {
    levels.resize(1);
    return levels;
  }
  std::erase_if(levels, [](const TiffLevel& level) {
    return level.reduction > 1 && OwnPathDecodes(level.info);
  });
  return levels;
}

// The region on the level's pixels: whole pixels that cover it, inside the level.
LevelRegion OnLevel(const TiffLevel& level, const PageRegion& region) {
  const std::uint32_t r = level.reduction;
  const std::uint32_t left = std::min(level.info.width - 1, region.x / r);
  const std::uint32_t top = std::min(level.info.height - 1, region.y / r);
  const std::uint32_t right =
      std::clamp((region.x + region.width + r - 1) / r, left + 1, level.info.width);
  const std::uint32_t bottom =
      std::clamp((region.y + region.height + r - 1) / r, top + 1, level.info.height);
  return LevelRegion{left, top, right - left, bottom - top};
}

// The smallest level that holds the region at width x height along both axes (HoldsSide).
const TiffLevel& ChooseLevel(const std::vector<TiffLevel>& levels, const PageRegion& region,
                             std::uint32_t width, std::uint32_t height) {
  const TiffLevel* chosen = &levels.front();
  for (const TiffLevel& level : levels) {
    const LevelRegion on_level = OnLevel(level, region);
    if (HoldsSide(on_level.width, width) && HoldsSide(on_level.height, height)) chosen = &level;
  }
  return *chosen;
}

CutPage Cut(std::shared_ptr<const DecodedPage> source, const PageRegion& region,
            std::uint32_t width, std::uint32_t height) {
  CutPage cut;
  cut.source = std::move(source);
  if (!CutScaled(*cut.source, region, width, height, cut.image, cut.rows, cut.error)) {
    cut.status = 500;
  }
  return cut;
}

CutPage Failure(int status, std::string error) {
  CutPage cut;
  cut.status = status;
  cut.error = std::move(error);
  return cut;
}

PageDecoding DecodeRegion(int fd, const TiffLevel& level, const LevelRegion& on_level,
                          Deadline deadline) {
  const DecodeRoom room = ReserveDecodeMemory(PlannedRegionBytes(level, on_level), deadline);
  if (room.status != 200) return PageDecoding{nullptr, room.status, room.reason};
  const TimedDecoding timed(DecodePath::kRegion);
  auto read = std::make_shared<DecodedPage>();
  const RenderOutcome outcome = decoders::DecodeLevelRegion(fd, level, on_level, read->pixels);
  if (!outcome.ok) return PageDecoding{nullptr, outcome.too_large ? 413 : 0, outcome.error};
  read->full_width = on_level.width;
  read->full_height = on_level.height;
  return PageDecoding{std::move(read), 200, ""};
}

// The region read from the tiles under it, kept in the decoded-page cache as a page of
// its own (a viewer asks for the same tiles again as it pans); status 0 when the read
// failed in the tiles (the whole decoding then shows what it can).
CutPage ReadRegion(const PageToDecode& page, const TiffLevel& level, PageKey key,
                   const LevelRegion& on_level, std::uint32_t width, std::uint32_t height) {
  key.x = on_level.x, key.y = on_level.y, key.width = on_level.width, key.height = on_level.height;
  const std::uint64_t bytes = std::uint64_t{on_level.width} * on_level.height *
                              static_cast<std::uint64_t>(ShownBands(level.info));
  PageDecoding read = FindOrDecodePage(key, page.opened_at_ns, bytes, [&](Deadline deadline) {
    return DecodeRegion(page.fd, level, on_level, deadline);
  });
  if (!read.page) return Failure(read.status, read.error);
  return Cut(std::move(read.page), PageRegion{0, 0, on_level.width, on_level.height}, width, height);
}

CutPage DecodeWhole(PageToDecode page, const TiffLevel& level, int index, const PageRegion& region,
                    std::uint32_t width, std::uint32_t height) {
  page.tiff = level.info;
  page.subifd = level.subifd;
  page.key.level = index;
  PageDecoding decoding = DecodeShownPage(page);
  if (!decoding.page) return Failure(decoding.status, decoding.error);
  return Cut(std::move(decoding.page), region, width, height);
}

}  // namespace

CutPage CutStoredPage(const PageToDecode& page, const PageRegion& region, std::uint32_t width,
                      std::uint32_t height) {
  if (!page.tiff) {
    PageDecoding decoding = DecodeShownPage(page);
    if (!decoding.page) return Failure(decoding.status, decoding.error);
    return Cut(std::move(decoding.page), region, width, height);
  }
  const std::vector<TiffLevel> levels = UsableLevels(page);
  const TiffLevel& level = ChooseLevel(levels, region, width, height);
  const int index = static_cast<int>(&level - levels.data());
  PageKey key = page.key;
  key.level = index;
  if (auto kept = FindDecodedPage(key)) return Cut(std::move(kept), region, width, height);
  const LevelRegion on_level = OnLevel(level, region);
  if (ReadsRegions(level) &&
      std::uint64_t{on_level.width} * on_level.height <= kMaxRegionReadPixels) {
    CutPage read = ReadRegion(page, level, key, on_level, width, height);
    // A region the cache has no room for is left to the whole decoding, which reduces.
    if (read.status != 0 && read.status != 413) return read;
  }
  return DecodeWhole(page, level, index, region, width, height);
}

}  // namespace lumo::converter
