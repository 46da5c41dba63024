// Classic TIFF files built byte by byte, for files that libtiff would refuse to write:
// broken headers, directories past the end, directory loops, absurd sizes. Each
// directory holds 1-byte-per-pixel gray strips that all point at one shared pixel area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT or 4 LONG; count 1, value held in the entry
  std::uint32_t value;
};

struct TiffDirectory {
  std::vector<TiffEntry> entries;
  // Where the directory's next-directory offset points: by default the following
  // directory, 0 after the last. next_index links to another directory of the file (a
  // loop when it points backwards); next_offset writes a raw offset.
  std::optional<std::size_t> next_index;
  std::optional<std::uint32_t> next_offset;
};

// A page's directory: width, height, 8-bit gray, no compression, one strip covering the
// shared pixel area; extra entries (for instance NewSubfileType) are added, and entries
// with a tag already present replace it.
TiffDirectory GrayPage(std::uint32_t width, std::uint32_t height,
                       std::vector<TiffEntry> extra = {});

// The file: an 8-byte header, pixel_bytes bytes of pixels, then the directories. The
// header points at the first directory unless first_offset says otherwise.
std::string ClassicTiff(bool big_endian, const std::vector<TiffDirectory>& directories,
                        std::optional<std::uint32_t> first_offset = std::nullopt,
                        std::uint32_t pixel_bytes = 64);

}  // namespace lumo::testing
