// The page map of a TIFF file: the list page counts full pages only, while libvips's
// "page" counts every directory, reduced-resolution ones too. This reads the directory
// chain with libtiff (from an open descriptor, never through libtiff's global message
// handlers) and finds the directory that holds a given full page. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

struct TiffPageInfo {
  int directory = 0;  // index among all directories of the chain (libvips's "page")
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits_per_sample = 1;
  std::uint16_t samples_per_pixel = 1;
  std::uint16_t photometric = 0;
  // Dots per unit as the file states them; 0 when absent. Only their ratio is used.
  double x_resolution = 0;
  double y_resolution = 0;

  // One 1-bit sample, black and white (not a palette).
  bool Bilevel() const;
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

}  // namespace lumo
