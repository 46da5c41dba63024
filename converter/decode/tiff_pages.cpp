#include "converter/decode/tiff_pages.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "converter/decode/tiff_handle.h"
#include "converter/decode/tiff_tags.h"

namespace lumo::converter {

bool TiffPageInfo::Bilevel() const {
  return bits_per_sample == 1 && samples_per_pixel == 1 &&
         (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

bool TiffPageInfo::SquarePixels() const {
  if (x_resolution <= 0 || y_resolution <= 0) return true;
  const double ratio = x_resolution / y_resolution;
  return ratio <= 1.001 && ratio >= 1 / 1.001;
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
    ReadTiffTags(tif, mapping.info);
    mapping.info.block_bytes = TiffBlockBytes(tif, mapping.info);
    return false;
  });
  return mapping;
}

StatusOr<std::vector<TiffPageInfo>> ListTiffPages(int fd) {
  std::vector<TiffPageInfo> pages;
  PageMapping mapping;
  WalkFullPages(fd, mapping, [&pages](TIFF* tif, int directory, int) {
    pages.emplace_back().directory = directory;
    ReadTiffTags(tif, pages.back());
    return pages.size() < kMaxListedPages;
  });
  if (pages.empty() && mapping.result == PageLookup::kUnreadable) {
    return Status::Error(mapping.error);
  }
  return pages;
}

}  // namespace lumo::converter
