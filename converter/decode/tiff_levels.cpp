#include "converter/decode/tiff_levels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "converter/decode/tiff_tags.h"

namespace lumo::converter {
namespace {

// The level of the handle's current directory, reached through directory and subifd.
TiffLevel LevelHere(TIFF* tif, int directory, int subifd) {
  TiffLevel level;
  level.info.directory = directory;
  ReadTiffTags(tif, level.info);
  level.info.block_bytes = TiffBlockBytes(tif, level.info);
  level.subifd = subifd;
  level.tiled = TIFFIsTiled(tif) != 0;
  if (level.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &level.tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &level.tile_height);
  }
  return level;
}

// Whether the level decodes to the same bands and values as the page, shown the same
// way.
bool DecodesAsPage(const TiffPageInfo& page, const TiffPageInfo& level) {
  return level.photometric == page.photometric &&
         level.samples_per_pixel == page.samples_per_pixel &&
         level.bits_per_sample == page.bits_per_sample &&
         level.sample_format == page.sample_format && level.ink_set == page.ink_set &&
         level.first_extra == page.first_extra && level.has_icc_profile == page.has_icc_profile &&
         level.orientation == page.orientation && level.SquarePixels() == page.SquarePixels();
}

// The power of two above `finer` by which the page's sides divide into the level's,
// each within 1 pixel; 0 when there is none up to kMaxLevelReduction.
std::uint32_t ReductionOf(const TiffPageInfo& page, const TiffPageInfo& level,
                          std::uint32_t finer) {
  auto near = [](std::uint32_t page_side, std::uint32_t side, std::uint32_t factor) {
    return std::abs(static_cast<double>(page_side) / factor - side) <= 1.0;
  };
  for (std::uint32_t factor = finer * 2; factor <= kMaxLevelReduction; factor *= 2) {
    if (near(page.width, level.width, factor) && near(page.height, level.height, factor)) {
      return factor;
    }
  }
  return 0;
}

// Appends the level when it is sound after the levels listed so far.
void Consider(TiffLevel level, std::vector<TiffLevel>& levels) {
  const TiffLevel& page = levels.front();
  const TiffLevel& finer = levels.back();
  const bool smaller = level.info.width >= 1 && level.info.height >= 1 &&
                       level.info.width <= finer.info.width &&
                       level.info.height <= finer.info.height &&
                       std::uint64_t{level.info.width} * level.info.height <
                           std::uint64_t{finer.info.width} * finer.info.height;
  const bool tiles = !level.tiled || (level.tile_width > 0 && level.tile_height > 0);
  if (!smaller || !tiles || !DecodesAsPage(page.info, level.info)) return;
  level.reduction = ReductionOf(page.info, level.info, finer.reduction);
  if (level.reduction != 0) levels.push_back(std::move(level));
}

// The first kMaxLevelsLooked SubIFD offsets of the current directory.
std::vector<std::uint64_t> SubIfdOffsets(TIFF* tif) {
  std::uint16_t count = 0;
  std::uint64_t* offsets = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) || offsets == nullptr) return {};
  // Copied: the array belongs to the directory, which the next directory read frees.
  return {offsets, offsets + std::min<int>(count, kMaxLevelsLooked)};
}

// libtiff's first error on the handle, or that there is no such directory.
std::string Reason(const TiffHandle& handle) {
  return handle.ErrorCount() > 0 ? handle.FirstError() : "no such directory";
}

}  // namespace

StatusOr<std::vector<TiffLevel>> ListPageLevels(int fd, const TiffPageInfo& page) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) return opened.status();
  const std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  if (page.directory < 0 || !TIFFSetDirectory(tif, static_cast<tdir_t>(page.directory))) {
    return Status::Error("the page's directory cannot be read: " + Reason(*handle));
  }
  std::vector<TiffLevel> levels{LevelHere(tif, page.directory, -1)};
  const std::vector<std::uint64_t> subifds = SubIfdOffsets(tif);
  // The chain first: libtiff walks it from the page's directory only while no SubIFD
  // has been read on the handle.
  int directory = page.directory;
  for (int looked = 0; looked < kMaxLevelsLooked && TIFFReadDirectory(tif); ++looked) {
    std::uint32_t subfile_type = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile_type);
    if ((subfile_type & FILETYPE_REDUCEDIMAGE) == 0) break;  // the next full page
    Consider(LevelHere(tif, ++directory, -1), levels);
  }
  for (std::size_t i = 0; i < subifds.size(); ++i) {
    if (TIFFSetSubDirectory(tif, subifds[i])) {
      Consider(LevelHere(tif, page.directory, static_cast<int>(i)), levels);
    }
  }
  return levels;
}

StatusOr<std::unique_ptr<TiffHandle>> OpenTiffLevel(int fd, const TiffLevel& level) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) return opened.status();
  std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  bool reached = level.info.directory >= 0 &&
                 TIFFSetDirectory(tif, static_cast<tdir_t>(level.info.directory));
  if (reached && level.subifd >= 0) {
    const std::vector<std::uint64_t> subifds = SubIfdOffsets(tif);
    reached = static_cast<std::size_t>(level.subifd) < subifds.size() &&
              TIFFSetSubDirectory(tif, subifds[static_cast<std::size_t>(level.subifd)]);
  }
  if (!reached) return Status::Error("the level's directory cannot be read: " + Reason(*handle));
  return handle;
}

}  // namespace lumo::converter
