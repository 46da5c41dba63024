/*
 * Builds and reads pictures for the converter's tests independently of the converter: PNG answers
 * are decoded with libvips, TIFF pages are read with libtiff scanline by scanline, and small TIFFs
 * are written byte by byte so that their directories say exactly what a test needs. Each function
 * that uses libvips starts it first through StartVipsForTests, and its images are released by
 * unique_ptrs with the Unref deleter. The hand-written TIFFs are little-endian, so Put16 and Put32
 * emit the low byte first, while BigEndian32 reads the big-endian width and height of the PNG
 * header.
 */
#include "tests/converter/picture_check.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <memory>
#include <stdexcept>

namespace lumo::testing {
namespace {

void StartVipsForTests() {
  // The static local is initialised on the first call only. A failed start is remembered and
  // throws on every later call.
  static const bool started = VIPS_INIT("converter_test") == 0;
  if (!started) throw std::runtime_error("libvips does not start");
}

// Deleter for unique_ptrs that own GObjects such as VipsImage; a null pointer is left alone.
struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

std::uint32_t BigEndian32(const std::string& bytes, size_t at) {
  // Reads four bytes, highest first: 00 00 01 90 gives 400.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void Put16(std::string& out, std::uint16_t value) {
  // Low byte first, as an "II" TIFF wants it: 0x0102 is written as 02 01.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

DecodedPng DecodePng(const std::string& bytes) {
  StartVipsForTests();
  // 33 bytes are the 8-byte signature plus the IHDR chunk (4 length, 4 type, 13 data, 4 CRC), the
  // least a PNG can be that still carries its header.
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    throw std::runtime_error("not a PNG");
  }
  DecodedPng png;
  // In IHDR the width sits at 16, the height at 20, the bit depth at 24 and the colour type at 25.
  png.bit_depth = static_cast<unsigned char>(bytes[24]);
  png.colour_type = static_cast<unsigned char>(bytes[25]);
  VipsImage* raw = nullptr;
  if (vips_pngload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, nullptr)) {
    // The message is copied before vips_error_clear empties the buffer.
    std::string message = vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error("PNG does not decode: " + message);
  }
  std::unique_ptr<VipsImage, Unref> image(raw);
  // Only 8-bit results are accepted, so a 16-bit PNG throws here.
  if (image->BandFmt != VIPS_FORMAT_UCHAR) throw std::runtime_error("PNG is not 8-bit");
  png.pixels.width = image->Xsize;
  png.pixels.height = image->Ysize;
  png.pixels.bands = image->Bands;
  size_t size = 0;
  // The memory comes from libvips, so it is freed with g_free once its bytes have been copied into
  // samples.
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (!memory) throw std::runtime_error("PNG pixels do not decode");
  png.pixels.samples.assign(static_cast<std::uint8_t*>(memory),
                            static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  // The size libvips decoded must agree with the header's own width and height.
  if (png.pixels.width != static_cast<int>(BigEndian32(bytes, 16)) ||
      png.pixels.height != static_cast<int>(BigEndian32(bytes, 20))) {
    throw std::runtime_error("PNG header and pixels disagree");
  }
  return png;
}

Pixels ReadTiffDirectory(const std::string& path, int directory) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory))) {
    throw std::runtime_error("cannot read directory of " + path);
  }
  std::uint32_t width = 0, height = 0;
  // These defaults stand in for absent tags: 1 bit, 1 sample and min-is-white.
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  Pixels pixels;
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
  pixels.bands = samples;
  // One row buffer of libtiff's scanline size is reused for every row.
  std::vector<std::uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif.get())));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0) throw std::runtime_error("bad row");
    for (std::uint32_t x = 0; x < width; ++x) {
      if (bits == 1) {
        // Pixel x sits in byte x / 8, highest bit first. For x = 10 that is byte 1 with mask 0x80
        // >> 2 = 0x20.
        bool set = row[x / 8] & (0x80 >> (x % 8));
        // Under min-is-white a set bit is black, and under any other photometric it is white.
        bool white = photometric == PHOTOMETRIC_MINISWHITE ? !set : set;
        pixels.samples.push_back(white ? 255 : 0);
      } else {
        const auto bands = static_cast<size_t>(samples);
        // Other depths are copied a byte at a time from x × bands + band, which fits 8-bit samples
        // stored pixel by pixel.
        for (size_t band = 0; band < bands; ++band) pixels.samples.push_back(row[x * bands + band]);
      }
    }
  }
  return pixels;
}

std::string TiffWithoutPixels(std::uint32_t width, std::uint32_t height, std::uint32_t x_dpi,
                              std::uint32_t y_dpi) {
  const bool resolution = x_dpi > 0 && y_dpi > 0;
  // Resolution adds three entries: XResolution, YResolution and ResolutionUnit.
  const std::uint16_t entries = resolution ? 11 : 8;
  // Header (8), entry count (2), entries (12 each), next-directory offset (4), then the
  // two rationals.
  const std::uint32_t rationals = 8 + 2 + 12u * entries + 4;
  std::string out = "II*";
  out.push_back('\0');
  // The only directory starts right after the 8-byte header.
  Put32(out, 8);
  Put16(out, entries);
  // Each entry has a count of 1. A SHORT (type 3) fills the first two bytes of the value field and
  // leaves the other two 0.
  auto entry = [&out](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, 1);
    if (type == 3) {
      Put16(out, static_cast<std::uint16_t>(value));
      Put16(out, 0);
    } else {
      Put32(out, value);
    }
  };
  entry(256, 4, width);           // ImageWidth
  entry(257, 4, height);          // ImageLength
  entry(258, 3, 8);               // BitsPerSample
  entry(259, 3, 1);               // Compression: none
  entry(262, 3, 1);               // Photometric: min-is-black
  // 1 << 20 = 1048576 lies far beyond the few hundred bytes written, so the directory reads but
  // the pixels cannot.
  entry(273, 4, 1u << 20);        // StripOffsets: beyond the end of the file
  entry(278, 4, height);          // RowsPerStrip
  entry(279, 4, width * height);  // StripByteCounts
  if (resolution) {
    entry(282, 5, rationals);      // XResolution
    entry(283, 5, rationals + 8);  // YResolution
    entry(296, 3, 2);              // ResolutionUnit: inch
  }
  Put32(out, 0);  // no further directory
  if (resolution) {
    // Each rational is numerator/1, so x_dpi and y_dpi are taken whole.
    Put32(out, x_dpi);
    Put32(out, 1);
    Put32(out, y_dpi);
    Put32(out, 1);
  }
  return out;
}

std::string TiffWithSubIfds(std::uint32_t width, std::uint32_t height,
                            const std::vector<LevelSize>& sub_ifds) {
  constexpr std::uint32_t kPageEntries = 9, kLevelEntries = 9;
  const auto count = static_cast<std::uint32_t>(sub_ifds.size());
  // Header (8), the page's pixels, the page's directory (its entries, the next-directory
  // offset), the SubIFD offsets when they do not fit the entry, the levels' directories.
  const std::uint32_t page_ifd = 8 + ((width * height + 1) & ~1u);
  // The page's directory takes 2 + 12 × 9 + 4 = 114 bytes, and the offsets array follows it.
  const std::uint32_t offsets_at = page_ifd + 2 + 12 * kPageEntries + 4;
  // A single level's offset fits in the SubIFDs entry itself, so the array is written only for two
  // or more levels.
  const std::uint32_t first_level = offsets_at + (count > 1 ? 4 * count : 0);
  std::string out = "II*";
  out.push_back('\0');
  Put32(out, page_ifd);
  // The ramp i % 251 repeats only every 251 bytes, so strips that read from the wrong offset show
  // up.
  for (std::uint32_t i = 0; i < width * height; ++i) out.push_back(static_cast<char>(i % 251));
  out.resize(page_ifd, '\0');
  auto entry = [&out](std::uint16_t tag, std::uint16_t type, std::uint32_t n,
                      std::uint32_t value) {
    Put16(out, tag);
    Put16(out, type);
    Put32(out, n);
    if (type == 3) {
      Put16(out, static_cast<std::uint16_t>(value));
      Put16(out, 0);
    } else {
      Put32(out, value);
    }
  };
  // Writes 8 entries. The page adds SubIFDs and each level adds NewSubfileType in front, which
  // makes 9 each and keeps the tags in ascending order.
  auto directory = [&entry](std::uint32_t w, std::uint32_t h) {
    entry(256, 4, 1, w);      // ImageWidth
    entry(257, 4, 1, h);      // ImageLength
    entry(258, 3, 1, 8);      // BitsPerSample
    entry(259, 3, 1, 1);      // Compression: none
    entry(262, 3, 1, 1);      // Photometric: min-is-black
    entry(273, 4, 1, 8);      // StripOffsets: the page's pixels
    entry(278, 4, 1, h);      // RowsPerStrip
    entry(279, 4, 1, w * h);  // StripByteCounts
  };
  auto level_ifd = [&](std::uint32_t i) {
    const LevelSize& size = sub_ifds[i];
    // A 0 width points back at the page's own directory. Other levels are laid out one after
    // another, 114 bytes apart.
    return size.width == 0 ? page_ifd : first_level + i * (2 + 12 * kLevelEntries + 4);
  };
  Put16(out, kPageEntries);
  directory(width, height);
  // With one level the entry holds that level's offset; otherwise it holds the offset of the
  // array.
  entry(330, 4, count, count == 1 ? level_ifd(0) : offsets_at);  // SubIFDs
  Put32(out, 0);
  for (std::uint32_t i = 0; count > 1 && i < count; ++i) Put32(out, level_ifd(i));
  // Every level's strip reads the page's bytes at offset 8, whatever size the level claims.
  for (const LevelSize& size : sub_ifds) {
    Put16(out, kLevelEntries);
    entry(254, 4, 1, 1);  // NewSubfileType: reduced
    directory(size.width, size.height);
    Put32(out, 0);
  }
  return out;
}

void WriteTiffWithVips(const std::string& path, int width, int height, int bands,
                       int bytes_per_sample, int interpretation,
                       const std::vector<std::uint8_t>& samples) {
  StartVipsForTests();
  // The samples are copied into the image, so the vector does not have to outlive it.
  VipsImage* raw = vips_image_new_from_memory_copy(
      samples.data(), samples.size(), width, height, bands,
      bytes_per_sample == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (!raw) throw std::runtime_error("cannot make an image");
  std::unique_ptr<VipsImage, Unref> image(raw);
  // vips_copy writes the new image into raw, which a second owner then takes.
  if (vips_copy(image.get(), &raw, "interpretation", interpretation, nullptr)) {
    throw std::runtime_error("cannot set the interpretation");
  }
  std::unique_ptr<VipsImage, Unref> typed(raw);
  if (vips_tiffsave(typed.get(), path.c_str(), nullptr)) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error("tiffsave failed: " + message);
  }
}

std::string SmallJpeg() {
  StartVipsForTests();
  VipsImage* raw = nullptr;
  // vips_xyz makes a 32 × 24 image whose bands are each pixel's coordinates. Band 0, the x
  // coordinate cast to 8 bits, gives a ramp from 0 to 31 across each row.
  if (vips_xyz(&raw, 32, 24, nullptr)) throw std::runtime_error("vips_xyz failed");
  std::unique_ptr<VipsImage, Unref> xyz(raw);
  if (vips_extract_band(xyz.get(), &raw, 0, nullptr)) throw std::runtime_error("extract failed");
  std::unique_ptr<VipsImage, Unref> band(raw);
  if (vips_cast(band.get(), &raw, VIPS_FORMAT_UCHAR, nullptr)) throw std::runtime_error("cast");
  std::unique_ptr<VipsImage, Unref> image(raw);
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(image.get(), &buffer, &length, nullptr)) {
    throw std::runtime_error("jpegsave failed");
  }
  std::string jpeg(static_cast<const char*>(buffer), length);
  // The buffer belongs to libvips and is freed once it has been copied into the string.
  g_free(buffer);
  return jpeg;
}

}  // namespace lumo::testing
