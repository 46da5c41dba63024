/*
 * Keeps one picture as a flat vector of 8-bit samples, row after row, with one gray or three RGB
 * samples a pixel. FillBox is the drawing step that clips, and Frame, Ramp and Digits draw only
 * through it; Put checks no bounds. PackBilevel reads the finished samples back as 1-bit rows.
 */
#include "examples/sample_raster.h"

#include <algorithm>
#include <array>

namespace lumo::sample {
namespace {

// Digits 0-9 and "-" in a 5 by 7 cell: one row per entry, the leftmost dot in bit 4.
constexpr std::string_view kGlyphChars = "0123456789-";
constexpr std::array<std::array<std::uint8_t, 7>, 11> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
}};
constexpr int kCellWidth = 6;  // five dots and one blank column

// An integer weighted sum: red {255, 0, 0} gives 255*299/1000 = 76.
std::uint8_t Luminance(Color c) {
  return static_cast<std::uint8_t>((c.r * 299 + c.g * 587 + c.b * 114) / 1000);
}

}  // namespace

// The size is multiplied in std::size_t so that large pages do not overflow 32 bits; 255 in every
// sample is white in both layouts.
Raster::Raster(std::uint32_t width, std::uint32_t height, int channels)
    : width_(width),
      height_(height),
      channels_(channels),
      samples_(std::size_t{width} * height * static_cast<std::size_t>(channels), 255) {}

void Raster::Put(int x, int y, Color color) {
  // The offset is (y*width + x)*channels: pixel (2, 1) of a 4-wide RGB raster starts at sample 18.
  std::uint8_t* p =
      &samples_[(static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) *
                static_cast<std::size_t>(channels_)];
  if (channels_ == 1) {
    p[0] = Luminance(color);
  } else {
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
  }
}

void Raster::FillBox(int x, int y, int w, int h, Color color) {
  // Clipped to the raster; a box wholly outside it, or with w or h of zero or less, draws nothing.
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = std::min(x + w, static_cast<int>(width_)), y1 = std::min(y + h, static_cast<int>(height_));
  for (int row = y0; row < y1; ++row) {
    for (int col = x0; col < x1; ++col) Put(col, row, color);
  }
}

void Raster::Frame(int x, int y, int w, int h, int thickness, Color color) {
  // The four sides lie inside the box and overlap at the corners, where they paint the same
  // colour.
  FillBox(x, y, w, thickness, color);
  FillBox(x, y + h - thickness, w, thickness, color);
  FillBox(x, y, thickness, h, color);
  FillBox(x + w - thickness, y, thickness, h, color);
}

void Raster::Ramp(int x, int y, int w, int h, Color from, Color to) {
  auto mix = [w](std::uint8_t a, std::uint8_t b, int i) {
    // Integer steps over w-1, so the first column is from and the last is to: w=5 from 0 to 255
    // gives 0, 63, 127, 191, 255. A one-column ramp divides by 1 and is just from.
    return static_cast<std::uint8_t>(a + (b - a) * i / std::max(w - 1, 1));
  };
  for (int i = 0; i < w; ++i) {
    FillBox(x + i, y, 1, h,
            Color{mix(from.r, to.r, i), mix(from.g, to.g, i), mix(from.b, to.b, i)});
  }
}

void Raster::Digits(int x, int y, int scale, int scale_y, std::string_view text, Color color) {
  for (char c : text) {
    std::size_t glyph = kGlyphChars.find(c);
    if (glyph != std::string_view::npos) {
      for (int row = 0; row < 7; ++row) {
        for (int dot = 0; dot < 5; ++dot) {
          if (kGlyphs[glyph][static_cast<std::size_t>(row)] & (0x10 >> dot)) {
            FillBox(x + dot * scale, y + row * scale_y, scale, scale_y, color);
          }
        }
      }
    }
    x += kCellWidth * scale;
  }
}

int Raster::DigitsWidth(std::string_view text, int scale) {
  // Six dots a cell, less the blank column after the last: "10001" at scale 2 spans 5*6*2 - 2 = 58
  // pixels.
  return static_cast<int>(text.size()) * kCellWidth * scale - scale;
}

std::vector<std::uint8_t> Raster::PackBilevel() const {
  std::size_t row_bytes = (width_ + 7) / 8;
  std::vector<std::uint8_t> bits(row_bytes * height_, 0);
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::uint8_t* row = Row(y);
    for (std::uint32_t x = 0; x < width_; ++x) {
      // Gray rasters hold one sample per pixel; for RGB the green sample stands in.
      std::uint8_t value = row[std::size_t{x} * RowBytes() / width_ + (channels_ == 3 ? 1 : 0)];
      // Pixel x sits in byte x/8 under mask 0x80 >> x%8: x=10 sets 0x20 in byte 1.
      if (value < 128) bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return bits;
}

}  // namespace lumo::sample
