// The stored resolutions of one full page of a TIFF file: the page itself, then the
// reduced copies stored with it, finest first, either as SubIFDs of the page's directory
// or as the reduced-resolution directories (NewSubfileType bit 0) that follow it in the
// chain up to the next full page. A level is listed only when it is sound: its sides
// are the page's divided by a power of two (each within 1 pixel), it is smaller than
// the level before, and it decodes as the page does; any other is ignored, so that a
// hostile file never makes a reader take a wrong-sized level. Reads with pread only
// (through TiffHandle); safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/status.h"
#include "converter/decode/tiff_handle.h"
#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

struct TiffLevel {
  // The level's own tags (block_bytes too). info.directory is the chain directory that
  // holds the level (libvips's "page"): its own, or for a SubIFD the page's.
  TiffPageInfo info;
  int subifd = -1;  // its index among the page's SubIFDs (libvips's "subifd"); -1 in the chain
  bool tiled = false;
  std::uint32_t tile_width = 0, tile_height = 0;  // tiled levels only
  std::uint32_t reduction = 1;  // the page's sides over the level's: 1 (the page), 2, 4, …
};

// The most reduced levels looked at, from the SubIFDs and from the chain each; a file
// with more (a loop of offsets, thousands of SubIFDs) has the rest ignored.
inline constexpr int kMaxLevelsLooked = 32;
// The largest reduction a level may have: 2^20.
inline constexpr std::uint32_t kMaxLevelReduction = 1u << 20;

// The levels of the full page found by MapTiffPage (page.directory) in the TIFF file
// open on fd, the page first (reduction 1), then each sound reduced level, finest
// first. Fails with libtiff's reason only when the page's own directory cannot be read.
StatusOr<std::vector<TiffLevel>> ListPageLevels(int fd, const TiffPageInfo& page);

// A libtiff handle on the file open on fd standing on the level's directory; fails with
// libtiff's reason when it cannot be reached.
StatusOr<std::unique_ptr<TiffHandle>> OpenTiffLevel(int fd, const TiffLevel& level);

}  // namespace lumo::converter
