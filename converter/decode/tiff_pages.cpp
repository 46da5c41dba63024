#include "converter/decode/tiff_pages.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "converter/decode/tiff_handle.h"

namespace lumo::converter {
namespace {

std::uint64_t BlockBytes(TIFF* tif, const TiffPageInfo& info) {
  const std::uint64_t planes = info.planar == PLANARCONFIG_SEPARATE ? info.samples_per_pixel : 1;
  const std::uint64_t row = TIFFScanlineSize64(tif);
  if (TIFFIsTiled(tif)) {
    std::uint32_t tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    return std::uint64_t{tile_height} * row * planes + TIFFTileSize64(tif);
  }
  std::uint32_t rows_per_strip = info.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  return std::uint64_t{std::clamp<std::uint32_t>(rows_per_strip, 1, std::max(info.height, 1u))} *
         row * planes;
}

void ReadPageInfo(TIFF* tif, TiffPageInfo& info) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samples_per_pixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &info.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &info.ink_set);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric)) {
    info.photometric = PHOTOMETRIC_MINISWHITE;
  }
  std::uint16_t orientation = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  info.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0) {
    info.first_extra = extra[0];
  }
  std::uint32_t icc_length = 0;
  void* icc = nullptr;
  info.has_icc_profile = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc) && icc_length > 0;
  float x = 0, y = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && x > 0) info.x_resolution = x;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && y > 0) info.y_resolution = y;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &info.resolution_unit);
}

}  // namespace

bool TiffPageInfo::Bilevel() const {
  return bits_per_sample == 1 && samples_per_pixel == 1 &&
         (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

namespace {

// Calls found(tif, directory, full page) for each full page in chain order until it
// answers false; counts the full pages seen in mapping.full_pages and ends the walk as
// MapTiffPage reports it: kFound when found stopped it, kPastEnd at a clean end.
void WalkFullPages(int fd, PageMapping& mapping,
                   const std::function<bool(TIFF*, int, int)>& found) {
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) {
    mapping.error = opened.status().message();
    return;
  }
  const std::unique_ptr<TiffHandle> handle = std::move(opened).value();
  TIFF* tif = handle->get();
  int directory = 0;
  for (;;) {
    std::uint32_t subfile_type = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile_type);
    if ((subfile_type & FILETYPE_REDUCEDIMAGE) == 0) {
      if (!found(tif, directory, mapping.full_pages)) {
        mapping.result = PageLookup::kFound;
        return;
      }
      ++mapping.full_pages;
    }
    if (!TIFFReadDirectory(tif)) break;
    ++directory;
  }
  // The chain ended: cleanly (past the last page), or on an error.
  if (handle->ErrorCount() == 0) {
    mapping.result = PageLookup::kPastEnd;
  } else {
    mapping.error = handle->FirstError();
  }
}

}  // namespace

PageMapping MapTiffPage(int fd, int page) {
  PageMapping mapping;
  WalkFullPages(fd, mapping, [&mapping, page](TIFF* tif, int directory, int full_page) {
    if (full_page != page) return true;
    mapping.info.directory = directory;
    ReadPageInfo(tif, mapping.info);
    mapping.info.block_bytes = BlockBytes(tif, mapping.info);
    return false;
  });
  return mapping;
}

StatusOr<std::vector<TiffPageInfo>> ListTiffPages(int fd) {
  std::vector<TiffPageInfo> pages;
  PageMapping mapping;
  WalkFullPages(fd, mapping, [&pages](TIFF* tif, int directory, int) {
    pages.emplace_back().directory = directory;
    ReadPageInfo(tif, pages.back());
    return pages.size() < kMaxListedPages;
  });
  if (pages.empty() && mapping.result == PageLookup::kUnreadable) {
    return Status::Error(mapping.error);
  }
  return pages;
}

}  // namespace lumo::converter
