// The converter's pictures: pages, layouts, square pixels, widths, files sent as they are.
#include "tests/converter/converter_fixture.h"
#include "tests/converter/reference_reader.h"

namespace lumo::testing {
namespace {

// Three pages with three depths and three compressions in one file, each asked for by its page
// field.
TEST_F(Converter, EveryPageOfAThreePageFileComesBackAsItsPixels) {
  const std::string tiff = Image("12345.tif");
  WriteTiff(tiff, {Page(64, 48, 8, testing::kTiffLzw, TiffPattern::kGradient),
                   Page(100, 50, 1, testing::kTiffCcittG4, TiffPattern::kChecker),
                   Page(40, 30, 24, testing::kTiffDeflate, TiffPattern::kGradient)});
  // Gray as 8-bit gray, bilevel as 1-bit gray, colour as RGB.
  ExpectPageIs(Get(tiff, "&page=0"), tiff, 0, 8, 0);
  ExpectPageIs(Get(tiff, "&page=1"), tiff, 1, 1, 0);
  ExpectPageIs(Get(tiff, "&page=2"), tiff, 2, 8, 2);
  // No page field: the first page.
  ExpectPageIs(Get(tiff), tiff, 0, 8, 0);
}

TEST_F(Converter, OtherSampleLayoutsComeBackAsEightBitGrayOrColour) {
  const int width = 16, height = 8;
  // Builds interleaved samples, all bands of a pixel together, row by row; with bytes == 2 each
  // sample takes two bytes, low byte first.
  auto samples = [&](int bands, int bytes) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int band = 0; band < bands; ++band) {
          // The sum wraps modulo 256 through the cast: at x = 15, y = 7, band 3 it is 240 + 56 +
          // 150 = 446, stored as 190.
          std::uint8_t v = static_cast<std::uint8_t>(x * 16 + y * 8 + band * 50);
          if (bytes == 2) {
            // Multiplying by 257 repeats v in both bytes (190 gives 0xBEBE), so each 16-bit
            // sample's high byte equals the 8-bit sample, which is why samples(c.bands, 1) is the
            // expected output below.
            std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
            out.push_back(static_cast<std::uint8_t>(wide & 0xFF));  // little-endian machine
            out.push_back(static_cast<std::uint8_t>(wide >> 8));
          } else {
            out.push_back(v);
          }
        }
      }
    }
    return out;
  };
  // colour_type is the expected PNG colour type (0 gray, 4 gray with alpha, 2 RGB, 6 RGBA);
  // out_bands is the decoded PNG's band count, 3 for CMYK, which comes back as RGB.
  struct Case {
    const char* name;
    int bands, bytes, interpretation, colour_type, out_bands;
  } cases[] = {
      {"gray16.tif", 1, 2, VIPS_INTERPRETATION_GREY16, 0, 1},
      {"gray_alpha.tif", 2, 1, VIPS_INTERPRETATION_B_W, 4, 2},
      {"rgba.tif", 4, 1, VIPS_INTERPRETATION_sRGB, 6, 4},
      {"rgb16.tif", 3, 2, VIPS_INTERPRETATION_RGB16, 2, 3},
      {"cmyk.tif", 4, 1, VIPS_INTERPRETATION_CMYK, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteTiffWithVips(Image(c.name), width, height, c.bands, c.bytes, c.interpretation,
                               samples(c.bands, c.bytes));
    Answer answer = Get(Image(c.name));
    ASSERT_EQ(answer.status, 200) << answer.body;
    DecodedPng png = DecodePng(answer.body);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, c.colour_type);
    ASSERT_EQ(png.pixels.width, width);
    ASSERT_EQ(png.pixels.height, height);
    ASSERT_EQ(png.pixels.bands, c.out_bands);
    // CMYK is checked only for its layout, since its RGB values come from a conversion and not
    // from the samples as written.
    if (c.interpretation != VIPS_INTERPRETATION_CMYK) {
      // The samples themselves (16 bits cut to their high byte), alpha included.
      const std::vector<std::uint8_t> expected = samples(c.bands, 1);
      EXPECT_TRUE(png.pixels.samples == expected);
    }
    // A thumbnail keeps the layout.
    DecodedPng thumb = DecodePng(Get(Image(c.name), "&width=8").body);
    EXPECT_EQ(thumb.pixels.width, 8);
    EXPECT_EQ(thumb.pixels.height, 4);
    EXPECT_EQ(thumb.colour_type, c.colour_type);
  }
}

// A width of 77 is not a multiple of 8, so each packed 1-bit row ends partway through its last
// byte.
TEST_F(Converter, BilevelPagesOfEveryCompressionKeepTheirPixels) {
  const std::string tiff = Image("bilevel.tif");
  WriteTiff(tiff, {Page(77, 33, 1, testing::kTiffNone, TiffPattern::kStripes),
                   Page(77, 33, 1, testing::kTiffCcittG3, TiffPattern::kChecker),
                   Page(77, 33, 1, testing::kTiffPackBits, TiffPattern::kChecker),
                   Page(77, 33, 1, testing::kTiffCcittG4, TiffPattern::kBlank)});
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    ExpectPageIs(Get(tiff, "&page=" + std::to_string(page)), tiff, page, 1, 0);
  }
}

TEST_F(Converter, ReducedResolutionDirectoriesAreNotPages) {
  const std::string tiff = Image("reduced.tif");
  // The same reduced directory is written twice, as the second and the fourth directory.
  TiffPage reduced = Page(32, 24, 8, testing::kTiffNone, TiffPattern::kChecker);
  reduced.reduced_resolution = true;
  WriteTiff(tiff, {Page(64, 48, 8, testing::kTiffNone, TiffPattern::kGradient), reduced,
                   Page(50, 40, 1, testing::kTiffCcittG4, TiffPattern::kStripes), reduced});
  ExpectPageIs(Get(tiff, "&page=0"), tiff, 0, 8, 0);
  // Page numbers count only the full-resolution directories: page 1 is directory 2, and there is
  // no page 2.
  ExpectPageIs(Get(tiff, "&page=1"), tiff, 2, 1, 0);
  EXPECT_EQ(Get(tiff, "&page=2").status, 404);
}

TEST_F(Converter, FaxPageComesBackWithSquarePixels) {
  const std::string tiff = Image("fax.tif");
  TiffOptions fax;
  fax.x_resolution = 204;
  fax.y_resolution = 98;
  WriteTiff(tiff, {Page(1728, 1100, 1, testing::kTiffCcittG4, TiffPattern::kChecker)}, fax);
  Answer answer = Get(tiff, "&page=0");
  ASSERT_EQ(answer.status, 200) << answer.body;
  DecodedPng png = DecodePng(answer.body);
  // Stretched along the coarser (vertical) axis: 1100 * 204 / 98 = 2289.8 rows.
  EXPECT_EQ(png.pixels.width, 1728);
  // 2289.8 rounds up to 2290.
  EXPECT_EQ(png.pixels.height, 2290);
  // A scaled bilevel page is 8-bit gray, and states its square pixels: 204 dpi both ways.
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 0);
  // 204 dpi is 204 / 0.0254, about 8031.5 pixels a metre, which comes out as 8031.
  EXPECT_EQ(PngPixelsPerMetre(answer.body), std::make_pair(8031u, 8031u));
  // The centre of every checker square keeps its colour.
  Pixels page = ReadTiffDirectory(tiff, 0);
  // Rows scale by 2290 / 1100, about 2.082, so the middle of source row 4 (4.5) lands on output
  // row int(4.5 * 2.082) = 9.
  const double stretch = 2290.0 / 1100.0;
  int checked = 0;
  for (int y = 4; y < page.height; y += 8) {
    for (int x = 4; x < page.width; x += 8) {
      int out_y = static_cast<int>((y + 0.5) * stretch);
      // A tolerance of 32 lets the stretched rows be smoothed a little, but not turned from black
      // to white.
      ASSERT_NEAR(png.pixels.At(x, out_y), page.At(x, y), 32) << x << "," << y;
      ++checked;
    }
  }
  // At one sample per 8 by 8 cell, 216 columns by 137 rows give 29592 checks; fewer than 20000
  // would mean the loops ran short.
  EXPECT_GT(checked, 20000);
  // Only the rows are stretched: across a square's middle row every pixel, the ones at
  // the squares' sides included, is the page's own.
  for (int y = 4; y < page.height; y += 64) {
    // Every 64th row from row 4: 4, 68, 132 and so on, each mapped to its stretched row as above.
    const int out_y = static_cast<int>((y + 0.5) * stretch);
    for (int x = 0; x < page.width; ++x) {
      ASSERT_EQ(png.pixels.At(x, out_y), page.At(x, y)) << x << "," << y;
    }
  }
}

TEST_F(Converter, WidthScalesDownAndNeverUp) {
  const std::string tiff = Image("scaled.tif");
  WriteTiff(tiff, {Page(64, 48, 8, testing::kTiffNone, TiffPattern::kGradient),
                   Page(240, 100, 1, testing::kTiffCcittG4, TiffPattern::kChecker),
                   Page(90, 60, 24, testing::kTiffNone, TiffPattern::kGradient)});
  // Heights follow the width's ratio: 63 of 64 gives 48 * 63 / 64 = 47.25, so 47. Widths above the
  // page's own, such as 120 or 4096 on a 64-wide page, leave it unscaled. The bilevel page stays
  // 1-bit only when unscaled (width 240); scaled, it is 8-bit gray, and width 1 on 240 by 100
  // still gives one row.
  struct Case {
    int page;
    int width;
    int out_width, out_height, bit_depth, colour_type;
  } cases[] = {
      {0, 32, 32, 24, 8, 0},   {0, 63, 63, 47, 8, 0},  {0, 64, 64, 48, 8, 0},
      {0, 120, 64, 48, 8, 0},  {0, 4096, 64, 48, 8, 0}, {1, 120, 120, 50, 8, 0},
      {1, 240, 240, 100, 1, 0}, {1, 1, 1, 1, 8, 0},     {2, 45, 45, 30, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " width " + std::to_string(c.width));
    Answer answer =
        Get(tiff, "&page=" + std::to_string(c.page) + "&width=" + std::to_string(c.width));
    ASSERT_EQ(answer.status, 200) << answer.body;
    DecodedPng png = DecodePng(answer.body);
    EXPECT_EQ(png.pixels.width, c.out_width);
    EXPECT_EQ(png.pixels.height, c.out_height);
    EXPECT_EQ(png.bit_depth, c.bit_depth);
    EXPECT_EQ(png.colour_type, c.colour_type);
  }
  // A thumbnail of the checker page is still mostly black and white in its squares.
  DecodedPng half = DecodePng(Get(tiff, "&page=1&width=120").body);
  Pixels page = ReadTiffDirectory(tiff, 1);
  // At half size, output pixel 2 covers source pixels 4 and 5 and pixel 6 covers 12 and 13, so
  // each is compared with a source pixel it covers; 64 allows for averaging.
  EXPECT_NEAR(half.pixels.At(2, 2), page.At(5, 5), 64);
  EXPECT_NEAR(half.pixels.At(6, 2), page.At(13, 5), 64);
  // 4096 is accepted above, so 4097 is just past the largest width; zero, a sign, a unit suffix
  // and a large number are all refused with 400.
  for (const char* bad : {"0", "4097", "-5", "12px", "99999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Get(tiff, std::string("&width=") + bad).status, 400);
  }
  // An empty width field is no width.
  EXPECT_EQ(Get(tiff, "&width=").status, 200);
}

TEST_F(Converter, JpegPngAndGifComeBackByteForByte) {
  const std::string jpeg = testing::SmallJpeg();
  dir_.Write("images/photo.jpg", jpeg);
  Answer answer = Get(Image("photo.jpg"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg");
  // Content-Length matches the file's size because the stored bytes are sent unchanged.
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(jpeg.size()));
  EXPECT_TRUE(answer.body == jpeg);
  EXPECT_FALSE(answer.Header("ETag").empty());

  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a png";
  dir_.Write("images/p.png", png);
  answer = Get(Image("p.png"), "&page=3&width=10");  // neither plays a part
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "image/png");
  EXPECT_TRUE(answer.body == png);

  // The kind comes from the content, not from the name.
  const std::string gif = "GIF89a\x01\x00\x01\x00 and so on";
  // A GIF's bytes stored under a .tif name.
  dir_.Write("images/g.tif", gif);
  answer = Get(Image("g.tif"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "image/gif");
  EXPECT_TRUE(answer.body == gif);

  dir_.Write("images/notes.txt", "plain text");
  answer = Get(Image("notes.txt"));
  EXPECT_EQ(answer.status, 415);
  // rfind from position 0 matches only at the start, so this checks that the type begins with
  // text/plain, whatever parameters follow.
  EXPECT_EQ(answer.Header("Content-Type").rfind("text/plain", 0), 0u);
  dir_.Write("images/empty.jpg", "");
  // An empty file has no content to recognise, whatever its name says.
  EXPECT_EQ(Get(Image("empty.jpg")).status, 415);
}


}  // namespace
}  // namespace lumo::testing
