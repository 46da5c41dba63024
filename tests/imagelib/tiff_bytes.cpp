/*
 * Writes classic TIFF files into a string. GrayPage builds the entries of one directory, and
 * ClassicTiff lays out the header, the shared pixel area and the directories, all through Bytes,
 * which puts every number in the chosen byte order. ClassicTiff works out every directory's offset
 * from its entry count before writing anything, so the header and each next-directory link can be
 * filled in one forward pass. Every entry has count 1 and holds its value in the entry itself, so
 * a directory's size depends only on how many entries it has.
 */
#include "tests/imagelib/tiff_bytes.h"

#include <algorithm>

namespace lumo::testing {
namespace {

// The header is the two byte-order letters, the number 42 and the first directory's offset. The
// pixel area starts right after it, which is why the strip offset in GrayPage is this value.
constexpr std::uint32_t kHeaderSize = 8;

// Builds up the file's text. Every number of two or four bytes goes through Byte, so one flag
// decides the order for the whole file.
class Bytes {
 public:
  explicit Bytes(bool big_endian) : big_endian_(big_endian) {}
  void Put16(std::uint16_t v) { Put(v, 2); }
  void Put32(std::uint32_t v) { Put(v, 4); }
  // Overwrites four bytes that are already written, in the same order. at + 4 must not be past
  // size().
  void Set32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) text_[at + static_cast<std::size_t>(i)] = Byte(v, i, 4);
  }
  void Fill(std::size_t count, char c) { text_.append(count, c); }
  std::size_t size() const { return text_.size(); }
  std::string text() const { return text_; }

 private:
  // Gives the i-th byte as it appears in the file. For Put16(42), little-endian gives shift 0 then
  // 8, so 0x2A then 0x00; big-endian gives shift 8 then 0, so 0x00 then 0x2A.
  char Byte(std::uint32_t v, int i, int width) const {
    int shift = big_endian_ ? 8 * (width - 1 - i) : 8 * i;
    return static_cast<char>((v >> shift) & 0xFF);
  }
  void Put(std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) text_ += Byte(v, i, width);
  }
  bool big_endian_;
  std::string text_;
};

// The entry count (2 bytes), 12 bytes per entry, then the 4-byte next-directory offset. A GrayPage
// with no extras has 9 entries, so 2 + 108 + 4 = 114 bytes.
std::size_t DirectorySize(const TiffDirectory& d) { return 2 + 12 * d.entries.size() + 4; }

}  // namespace

// Width and height are written as LONGs, and the strip's byte count is width * height at one byte
// per pixel. The 8x8 page used by the tests fills the default 64-byte pixel area exactly.
TiffDirectory GrayPage(std::uint32_t width, std::uint32_t height, std::vector<TiffEntry> extra) {
  TiffDirectory d;
  d.entries = {
      {256, 4, width},  {257, 4, height}, {258, 3, 8},      {259, 3, 1},
      {262, 3, 1},      {273, 4, kHeaderSize}, {277, 3, 1}, {278, 4, height},
      {279, 4, width * height},
  };
  for (const TiffEntry& e : extra) {
    auto same = std::find_if(d.entries.begin(), d.entries.end(),
                             [&](const TiffEntry& x) { return x.tag == e.tag; });
    if (same != d.entries.end()) {
      *same = e;
    } else {
      d.entries.push_back(e);
    }
  }
  // TIFF requires entries in ascending tag order. Extras are appended at the end, and one such as
  // 254 belongs before 256, so the list is sorted again.
  std::sort(d.entries.begin(), d.entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  return d;
}

std::string ClassicTiff(bool big_endian, const std::vector<TiffDirectory>& directories,
                        std::optional<std::uint32_t> first_offset, std::uint32_t pixel_bytes) {
  std::vector<std::uint32_t> offsets;
  // An odd pixel_bytes gets one byte of padding so each directory starts at an even offset. With
  // the default 64, the first directory sits at 72, and a 9-entry one after it puts the next at 72
  // + 114 = 186.
  std::uint32_t at = kHeaderSize + pixel_bytes + (pixel_bytes & 1);
  for (const TiffDirectory& d : directories) {
    offsets.push_back(at);
    at += static_cast<std::uint32_t>(DirectorySize(d));
  }
  Bytes b(big_endian);
  b.Fill(1, big_endian ? 'M' : 'I');
  b.Fill(1, big_endian ? 'M' : 'I');
  b.Put16(42);
  // An explicit first_offset wins. With no directories and no override, the header points at 0.
  b.Put32(first_offset.value_or(offsets.empty() ? 0 : offsets[0]));
  b.Fill(pixel_bytes + (pixel_bytes & 1), '\x80');
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const TiffDirectory& d = directories[i];
    b.Put16(static_cast<std::uint16_t>(d.entries.size()));
    for (const TiffEntry& e : d.entries) {
      b.Put16(e.tag);
      b.Put16(e.type);
      b.Put32(1);
      if (e.type == 3) {
        // A SHORT sits in the first two bytes of the value field.
        b.Put16(static_cast<std::uint16_t>(e.value));
        b.Put16(0);
      } else {
        b.Put32(e.value);
      }
    }
    // The default link goes to the following directory, or 0 after the last. next_index overrides
    // it and next_offset overrides both. offsets.at throws std::out_of_range for an index past the
    // directory list.
    std::uint32_t next = i + 1 < directories.size() ? offsets[i + 1] : 0;
    if (d.next_index) next = offsets.at(*d.next_index);
    if (d.next_offset) next = *d.next_offset;
    b.Put32(next);
  }
  return b.text();
}

}  // namespace lumo::testing
