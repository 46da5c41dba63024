// An in-memory picture for the sample store: 8-bit gray or 8-bit RGB samples, row by
// row, with the few drawing operations the sample pages need (filled boxes, ramps and
// large digits). A raster owns its samples; one raster belongs to one thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumo::sample {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr Color kWhite{255, 255, 255};
inline constexpr Color kBlack{0, 0, 0};

class Raster {
 public:
  // channels: 1 (gray, 0 is black) or 3 (RGB). Starts all white.
  Raster(std::uint32_t width, std::uint32_t height, int channels);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  int channels() const { return channels_; }
  const std::uint8_t* Row(std::uint32_t y) const { return &samples_[RowBytes() * y]; }
  std::size_t RowBytes() const { return std::size_t{width_} * static_cast<std::size_t>(channels_); }

  // Fills the box, clipped to the raster; a gray raster takes the colour's luminance.
  void FillBox(int x, int y, int w, int h, Color color);
  // A frame of the given thickness just inside the box.
  void Frame(int x, int y, int w, int h, int thickness, Color color);
  // A left-to-right ramp between two colours over the box.
  void Ramp(int x, int y, int w, int h, Color from, Color to);
  // Text of digits and "-" in a 5 by 7 cell font, each cell dot scale pixels wide and
  // scale_y pixels high (fewer for pages with a coarser vertical resolution),
  // starting at the top-left corner (x, y). Other characters leave a blank cell.
  void Digits(int x, int y, int scale, int scale_y, std::string_view text, Color color);
  // The width Digits covers for text at that scale.
  static int DigitsWidth(std::string_view text, int scale);

  // The raster as 1-bit rows, 1 for black (every sample darker than middle gray), the
  // first pixel in the high bit, each row padded to whole bytes.
  std::vector<std::uint8_t> PackBilevel() const;

 private:
  void Put(int x, int y, Color color);

  std::uint32_t width_, height_;
  int channels_;
  std::vector<std::uint8_t> samples_;
};

}  // namespace lumo::sample
