// How one page of a stored file goes into a PDF: its data as stored where a PDF filter
// reads it (CCITT G3 or G4 strips: CCITTFaxDecode; JPEG strips with their tables merged:
// DCTDecode), otherwise decoded as the pictures are; and its size in points from its
// resolution. Reads the file's tags only, never its pixels. Pure functions over the
// caller's descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "converter/decode/file_kind.h"
#include "converter/decode/tiff_pages.h"

namespace lumo::converter {

enum class PageData {
  kFax,      // CCITT strips, each an image of its own
  kJpeg,     // JPEG strips, each an image of its own
  kDecoded,  // decoded when written (converter/pdf/decoded_page.h)
};

// One strip as stored: where its bytes lie and the rows it holds.
struct StoredStrip {
  std::uint64_t offset = 0, bytes = 0;
  std::uint32_t rows = 0;
};

struct StoredPage {
  FileKind kind = FileKind::kTiff;
  int page = 0;  // the full page's number in its file, from 0
  TiffPageInfo info;
  PageData data = PageData::kDecoded;
  std::vector<StoredStrip> strips;  // kFax, kJpeg
  // kFax: the filter's K (-1 G4, 0 G3 one-dimensional, 1 G3 two-dimensional), lines
  // starting on a byte, 1 bits black, bytes to bit-reverse (FillOrder 2).
  int k = 0;
  bool byte_aligned = false, black_is_1 = false, reversed = false;
  // kJpeg: the JPEGTables tag's bytes (empty when absent), the colour components, and
  // whether the reader turns YCbCr to RGB.
  std::string jpeg_tables;
  int components = 0;
  bool ycbcr = false;
};

// The full pages of the TIFF file open on fd, in order, as they go into a PDF; fails
// with libtiff's first error when the file cannot be read.
StatusOr<std::vector<StoredPage>> ReadStoredPages(int fd);

// The dots per inch of a page along its stored axes: the resolution tags in inches,
// one axis standing in for a missing other, 72 when the page states none.
struct PageDpi {
  double x = 72, y = 72;
};
PageDpi DpiOf(const TiffPageInfo& info);

// A JPEG stream's frame size (its first SOF marker); false when it has none.
bool JpegFrameSize(const std::string& jpeg, std::uint32_t& width, std::uint32_t& height,
                   int& components);

// A complete JPEG stream of a TIFF strip: the tables' markers (SOI, DQT, DHT; not their
// EOI) before the strip's own (its SOI dropped); the strip alone without tables.
std::string MergeJpegTables(const std::string& tables, const std::string& strip);

}  // namespace lumo::converter
