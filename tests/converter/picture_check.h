// Helpers of the converter's tests: decoding the PNG pictures the converter sends,
// reading a TIFF page's pixels independently of the converter (libtiff, scanline by
// scanline), and hand-made files the TIFF writer does not make (a TIFF header for a huge
// page, corrupt TIFFs, a JPEG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::testing {

// Pixels as 8-bit samples, row by row, `bands` samples a pixel.
struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> samples;

  std::uint8_t At(int x, int y, int band = 0) const {
    return samples[static_cast<size_t>((y * width + x) * bands + band)];
  }
};

struct DecodedPng {
  int bit_depth = 0;   // from the header
  int colour_type = 0;  // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  Pixels pixels;       // 1-bit samples read as 0 and 255
};

// Decodes PNG bytes with libvips; throws std::runtime_error when they are not a PNG.
DecodedPng DecodePng(const std::string& bytes);

// The pixels of one directory (0-based, counting every directory) of a TIFF file:
// bilevel pages as 0 (black) and 255 (white), gray as one band, RGB as three.
Pixels ReadTiffDirectory(const std::string& path, int directory);

// A little-endian TIFF with one uncompressed 8-bit gray page of the given size whose
// strip points at data the file does not hold: its directory reads, its pixels do not.
// Resolutions (dots per inch) are written when both are above 0.
std::string TiffWithoutPixels(std::uint32_t width, std::uint32_t height, std::uint32_t x_dpi = 0,
                              std::uint32_t y_dpi = 0);

// A little-endian TIFF of one 8-bit gray page of width x height whose SubIFD tag lists
// one directory for each size given, marked reduced, in that order; a size of 0 x 0
// lists the page's own directory instead (a loop). Every directory's one strip reads
// the page's bytes, a ramp.
struct LevelSize {
  std::uint32_t width = 0, height = 0;
};
std::string TiffWithSubIfds(std::uint32_t width, std::uint32_t height,
                            const std::vector<LevelSize>& sub_ifds);

// A one-page TIFF written by libvips from samples (row by row, `bands` a pixel, each
// of `bytes_per_sample` bytes in the machine's order) with the given libvips
// interpretation (VipsInterpretation as an int), for page kinds the TIFF writer does not
// make: 16-bit gray, gray with alpha, RGBA, CMYK.
void WriteTiffWithVips(const std::string& path, int width, int height, int bands,
                       int bytes_per_sample, int interpretation,
                       const std::vector<std::uint8_t>& samples);

// A small JPEG picture made with libvips.
std::string SmallJpeg();

}  // namespace lumo::testing
