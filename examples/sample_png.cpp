/*
 * Builds the whole PNG in memory and writes it at once: a 13-byte IHDR from the raster's size and
 * channel count, one IDAT holding every row deflated together, and an empty IEND. Each chunk goes
 * through PutChunk, whose length and CRC are written big-endian by PutBigEndian32.
 */
#include "examples/sample_png.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace lumo::sample {
namespace {

// Most significant byte first: 640 (0x00000280) becomes 00 00 02 80.
void PutBigEndian32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// One chunk: length, type, data and the CRC over type and data.
void PutChunk(std::string& out, const char (&type)[5], const std::string& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBigEndian32(out, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string Deflate(const std::string& raw, const std::string& path) {
  // compressBound gives the worst-case size; compress2 at level 9 lowers size to the bytes it
  // wrote, and the string is cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    throw std::runtime_error(path + ": compressing the picture failed");
  }
  packed.resize(size);
  return packed;
}

}  // namespace

void WritePng(const std::string& path, const Raster& raster) {
  std::string header;
  PutBigEndian32(header, raster.width());
  PutBigEndian32(header, raster.height());
  header += '\x08';                                    // bit depth
  header += raster.channels() == 3 ? '\x02' : '\x00';  // colour type: RGB or gray
  header += std::string(3, '\0');                      // deflate, adaptive filters, no interlace

  std::string scanlines;
  // Each row takes one filter byte plus its samples, so a 640-wide RGB raster needs 1921 bytes a
  // row.
  scanlines.reserve((raster.RowBytes() + 1) * raster.height());
  for (std::uint32_t y = 0; y < raster.height(); ++y) {
    scanlines += '\0';  // filter type "none"
    scanlines.append(reinterpret_cast<const char*>(raster.Row(y)), raster.RowBytes());
  }

  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", Deflate(scanlines, path));
  PutChunk(png, "IEND", "");

  // A file that cannot be opened leaves the stream failed as well, so the flush check throws for
  // that too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!out.flush()) throw std::runtime_error(path + ": cannot write the file");
}

}  // namespace lumo::sample
