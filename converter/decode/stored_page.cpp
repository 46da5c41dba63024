/*
 * Works out, for each full page of a TIFF file, whether its stored strips can go into a PDF as
 * they are, reading only tags and, for JPEG, the head of the first strip. ReadStoredPages gets the
 * pages from ListTiffPages, opens one TiffHandle, moves it to each page's directory, and tries the
 * fax layout and then the JPEG layout. A page that fits neither stays kDecoded, with its strips
 * and tables cleared. StripsOf gives both layouts the same strip list. DpiOf, JpegFrameSize and
 * MergeJpegTables need no handle.
 */
#include "converter/decode/stored_page.h"

#include <tiffio.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_handle.h"

namespace lumo::converter {
namespace {

// The bytes of a strip read to find its JPEG frame: the frame header lies after the
// tables, which never fill this.
constexpr std::size_t kJpegHeadBytes = 64 << 10;

// The strips of the current directory, or nothing when it is tiled or states no rows.
std::vector<StoredStrip> StripsOf(TIFF* tif, const TiffPageInfo& info) {
  // A tiled page yields no strips, so both layouts fail and the page is decoded.
  if (TIFFIsTiled(tif)) return {};
  std::uint32_t rows_per_strip = info.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  // The clamp keeps a 0 from dividing and caps a value past the page at its height. A page of
  // height 0 gets bound 1.
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, std::max<std::uint32_t>(info.height, 1));
  const std::uint32_t count = TIFFNumberOfStrips(tif);
  // Ceiling division: height 1000 with 300 rows per strip must give exactly 4 strips, or the page
  // is not laid out as its tags say.
  if (count != (info.height + rows_per_strip - 1) / rows_per_strip) return {};
  std::vector<StoredStrip> strips;
  for (std::uint32_t s = 0; s < count; ++s) {
    const std::uint64_t bytes = TIFFGetStrileByteCount(tif, s);
    // An empty strip cannot stand as an image of its own, so the whole page falls back to
    // decoding.
    if (bytes == 0) return {};
    strips.push_back({TIFFGetStrileOffset(tif, s), bytes,
                      std::min(rows_per_strip, info.height - s * rows_per_strip)});
  }
  return strips;
}

// A bilevel page coded as G3 or G4 without uncompressed mode: its strips as they are.
bool ReadFaxLayout(TIFF* tif, StoredPage& page) {
  const TiffPageInfo& info = page.info;
  // Only a single contiguous 1-bit sample in black and white.
  if (!info.Bilevel() || info.planar != 1) return false;
  std::uint32_t options = 0;
  if (info.compression == COMPRESSION_CCITTFAX4) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP4OPTIONS, &options);
    if (options & GROUP4OPT_UNCOMPRESSED) return false;
    // K is −1 for G4.
    page.k = -1;
  } else if (info.compression == COMPRESSION_CCITTFAX3) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &options);
    if (options & GROUP3OPT_UNCOMPRESSED) return false;
    // K is 1 for two-dimensional G3 and 0 for one-dimensional G3.
    page.k = (options & GROUP3OPT_2DENCODING) ? 1 : 0;
    page.byte_aligned = (options & GROUP3OPT_FILLBITS) != 0;
  } else {
    return false;
  }
  std::uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  page.reversed = fill_order == FILLORDER_LSB2MSB;
  page.black_is_1 = info.photometric == PHOTOMETRIC_MINISBLACK;
  page.strips = StripsOf(tif, info);
  // An empty list makes the caller clear what was set here and decode the page.
  return !page.strips.empty();
}

// An 8-bit gray, RGB or YCbCr page coded as JPEG (not old-style) in strips whose frames
// are the page's width.
bool ReadJpegLayout(TIFF* tif, int fd, StoredPage& page) {
  const TiffPageInfo& info = page.info;
  if (info.compression != COMPRESSION_JPEG || info.bits_per_sample != 8 || info.planar != 1) {
    return false;
  }
  const bool gray = info.photometric == PHOTOMETRIC_MINISBLACK && info.samples_per_pixel == 1;
  const bool colour = (info.photometric == PHOTOMETRIC_RGB || info.photometric == PHOTOMETRIC_YCBCR) &&
                      info.samples_per_pixel == 3;
  // One-sample gray or three-sample RGB/YCbCr only.
  if (!gray && !colour) return false;
  page.components = info.samples_per_pixel;
  page.ycbcr = info.photometric == PHOTOMETRIC_YCBCR;
  std::uint32_t tables_bytes = 0;
  const void* tables = nullptr;
  // Tables of 4 bytes or fewer are not kept; MergeJpegTables would pass the strip through
  // unchanged in any case.
  if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tables_bytes, &tables) && tables_bytes > 4) {
    page.jpeg_tables.assign(static_cast<const char*>(tables), tables_bytes);
  }
  page.strips = StripsOf(tif, info);
  if (page.strips.empty()) return false;
  std::string head;
  const StoredStrip& first = page.strips.front();
  // Reads at most 64 KiB from the start of the first strip, which is enough to reach its frame
  // header.
  if (!ReadAt(fd, head, static_cast<std::size_t>(std::min<std::uint64_t>(first.bytes, kJpegHeadBytes)),
              static_cast<off_t>(first.offset))) {
    return false;
  }
  std::uint32_t width = 0, height = 0;
  int components = 0;
  // Only the first strip is checked. Its frame must be the page's width, that strip's rows high,
  // and have the page's component count.
  return JpegFrameSize(MergeJpegTables(page.jpeg_tables, head), width, height, components) &&
         width == info.width && height == first.rows && components == page.components;
}

}  // namespace

StatusOr<std::vector<StoredPage>> ReadStoredPages(int fd) {
  StatusOr<std::vector<TiffPageInfo>> listed = ListTiffPages(fd);
  if (!listed.ok()) return listed.status();
  StatusOr<std::unique_ptr<TiffHandle>> opened = TiffHandle::Open(fd);
  if (!opened.ok()) return opened.status();
  TIFF* tif = opened.value()->get();
  std::vector<StoredPage> pages;
  for (TiffPageInfo& info : listed.value()) {
    StoredPage& page = pages.emplace_back();
    // The index among full pages, set even when the directory cannot be reached; such a page stays
    // kDecoded with no strips.
    page.page = static_cast<int>(pages.size() - 1);
    page.info = std::move(info);
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page.info.directory))) continue;
    if (ReadFaxLayout(tif, page)) {
      page.data = PageData::kFax;
    } else if (ReadJpegLayout(tif, fd, page)) {
      page.data = PageData::kJpeg;
    } else {
      // A failed layout may already have filled the strips, or JPEG tables for a frame that did
      // not match, so they are cleared.
      page.strips.clear();
      page.jpeg_tables.clear();
    }
  }
  return pages;
}

PageDpi DpiOf(const TiffPageInfo& info) {
  // 118.11 dots per centimetre × 2.54 = 300 dpi. With RESUNIT_NONE both axes are 0 and the default
  // 72 × 72 results.
  const double per_inch = info.resolution_unit == RESUNIT_CENTIMETER ? 2.54 : 1;
  double x = info.resolution_unit == RESUNIT_NONE ? 0 : info.x_resolution * per_inch;
  double y = info.resolution_unit == RESUNIT_NONE ? 0 : info.y_resolution * per_inch;
  // The negated test also catches NaN and negative values.
  if (!(x > 0)) x = y;
  if (!(y > 0)) y = x;
  if (!(x > 0)) return {};
  return {x, y};
}

bool JpegFrameSize(const std::string& jpeg, std::uint32_t& width, std::uint32_t& height,
                   int& components) {
  auto byte = [&jpeg](std::size_t at) { return std::uint32_t{static_cast<unsigned char>(jpeg[at])}; };
  std::size_t at = 2;  // after SOI
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  // Walks the marker segments from after SOI and stops at the first byte that is not 0xFF.
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
    const unsigned marker = byte(at + 1);
    const std::size_t length = byte(at + 2) << 8 | byte(at + 3);
    // Every SOF marker from C0 to CF, except C4 (DHT), C8 (JPG) and CC (DAC).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      // The header is read up to its component count at at + 9.
      if (at + 10 > jpeg.size()) return false;
      // After the marker and its length come the precision byte, then height, width and component
      // count.
      height = byte(at + 5) << 8 | byte(at + 6);
      width = byte(at + 7) << 8 | byte(at + 8);
      components = static_cast<int>(byte(at + 9));
      return true;
    }
    // The length counts its own two bytes, so the next marker is at at + 2 + length.
    at += 2 + length;
  }
  return false;
}

std::string MergeJpegTables(const std::string& tables, const std::string& strip) {
  if (tables.size() < 4 || strip.size() < 2) return strip;
  // Drops the last two bytes of the tables (their EOI) and the first two of the strip (its SOI).
  return tables.substr(0, tables.size() - 2) + strip.substr(2);
}

}  // namespace lumo::converter
