// The page map of a TIFF file: the list page counts full pages only, while libvips's
// "page" counts every directory, reduced-resolution ones too. This reads the directory
// chain with libtiff (through a TiffHandle) and finds the directory that holds a given
// full page, with the tags that decide how it is decoded. Safe from any thread.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "common/status.h"

namespace lumo::converter {

struct TiffPageInfo {
  int directory = 0;  // index among all directories of the chain (libvips's "page")
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 1;
  std::uint16_t samples_per_pixel = 1;
  std::uint16_t photometric = 0;
  std::uint16_t sample_format = 1;  // 1 unsigned, 2 signed, 3 floating point
  std::uint16_t compression = 1;
  std::uint16_t planar = 1;       // 1 contiguous, 2 separate planes
  std::uint16_t ink_set = 1;      // 1 CMYK
  std::uint16_t orientation = 1;  // 1 to 8 as the Orientation tag; others read as 1
  std::uint16_t first_extra = 0;  // ExtraSamples' first value: 1 associated, 2 unassociated alpha
  bool has_icc_profile = false;
  // Dots per unit as the file states them; 0 when absent.
  double x_resolution = 0;
  double y_resolution = 0;
  std::uint16_t resolution_unit = 2;  // 1 none, 2 inch, 3 centimetre
  // The bytes of one strip, or of one row of tiles and a tile, every plane of it, as
  // libtiff decodes them: what a decoder holds of the stored page at once (MapTiffPage
  // only).
  std::uint64_t block_bytes = 0;

  // One 1-bit sample, black and white (not a palette).
  bool Bilevel() const;
  // Resolutions absent, or within a thousandth of each other.
  bool SquarePixels() const;
  // Orientations 5 to 8 show the stored rows as columns.
  bool Transposed() const { return orientation >= 5; }
};

enum class PageLookup {
  kFound,
  kPastEnd,     // the file has fewer full pages
  kUnreadable,  // not a TIFF libtiff can read, or a broken directory chain
};

struct PageMapping {
  PageLookup result = PageLookup::kUnreadable;
  TiffPageInfo info;     // kFound only
  int full_pages = 0;    // full pages seen (all of them for kPastEnd)
  std::string error;     // libtiff's first error, for the log
};

// Finds full page `page` (0-based) of the TIFF file open on fd. Reads with pread only,
// so the descriptor's offset is left alone; the descriptor stays open.
PageMapping MapTiffPage(int fd, int page);

// The most pages ListTiffPages reports.
inline constexpr std::size_t kMaxListedPages = 10000;

// Every full page of the TIFF file open on fd, in order (at most kMaxListedPages); fails
// with libtiff's first error when the file cannot be read. A chain that breaks after some
// pages reports the pages before the break; a clean chain without full pages, none.
StatusOr<std::vector<TiffPageInfo>> ListTiffPages(int fd);

}  // namespace lumo::converter
