// Requests through the converter's entry points, in process, against TIFF files the
// test writes into a temporary installation (pixconv.inf beside a stand-in library path).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "isapi/httpext.h"
#include "security/codes.h"
#include "tests/converter/picture_check.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"

// The extension's entry point; every request below is one call on a FakeServer's control block.
extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);


namespace lumo {
namespace {

using testing::DecodedPng;
using testing::DecodePng;
using testing::FakeRequest;
using testing::FakeServer;
using testing::Pixels;
using testing::ReadTiffDirectory;
using testing::TempDir;
using testing::TiffOptions;
using testing::TiffPage;
using testing::TiffPattern;
using testing::WriteTiff;

// What came back for one request.
struct Answer {
  // status is what the fake server recorded, headers its header text as "\r\n"-separated lines,
  // and body the bytes written.
  int status = 0;
  std::string headers;
  std::string body;

  // The value of a header line, or empty.
  std::string Header(const std::string& name) const {
    // Returns the text after "Name: " on the first line whose name matches exactly, letter case
    // included. The two skipped characters assume one space after the colon, so the line ETag:
    // "a1" gives "a1" with its quotes.
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(at, end - at);
      if (line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 &&
          line[name.size()] == ':') {
        return line.substr(name.size() + 2);
      }
      // Skips the "\r\n"; a last line without one sets end to the size, which ends the loop.
      at = end + 2;
    }
    return {};
  }
};

// The list page's escaping of a path in a link ("EscapeUrlText", Part 2.2).
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // 48 to 90 are the digits, ":;<=>?@" and the upper-case letters, and 97 to 122 the lower-case
    // letters. Every other byte, "/" and "." included, becomes upper-case "%XX", so "/a.tif" gives
    // "%2Fa%2Etif"; hex holds the three characters and the terminator.
    if ((c >= 48 && c <= 90) || (c >= 97 && c <= 122)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the converter's own library path into the temporary folder, so the settings file is
    // looked for beside it; getsource names the images folder with a trailing "/".
    OverrideOwnModuleFileName(dir_.Path("pixconv.so"));
    std::filesystem::create_directories(Images());
    std::filesystem::create_directories(dir_.Path("outside"));
    Configure("getsource=" + Images() + "/\r\n");
  }
  // Clears the override so no later test reads this fixture's folder.
  void TearDown() override { OverrideOwnModuleFileName(""); }

  std::string Images() const { return dir_.Path("images"); }
  std::string Image(const std::string& name) const { return Images() + "/" + name; }
  // Only writes the file; nothing here asks the converter to read it again.
  void Configure(const std::string& settings) const { dir_.Write("pixconv.inf", settings); }

  static Answer Call(FakeRequest request) {
    FakeServer server(std::move(request));
    // Every request, whatever its status, must end in HSE_STATUS_SUCCESS and exactly one header
    // call.
    EXPECT_EQ(HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    EXPECT_EQ(server.header_calls, 1);
    return {static_cast<int>(server.http_status()), server.header_text, server.body};
  }
  // A GET with the query as the list page writes it.
  static Answer Get(const std::string& path, const std::string& extra = "",
                    const std::string& port = "8080",
                    std::map<std::string, std::string> variables = {}) {
    // emplace leaves a SERVER_PORT the caller already put in variables, so port applies only when
    // none was given.
    variables.emplace("SERVER_PORT", port);
    return Call({.path_info = "/getImage",
                 .query = "filename=" + Escape(path) + extra,
                 .variables = std::move(variables)});
  }

  // Checks a PNG answer against the TIFF directory it shows, pixel for pixel.
  static void ExpectPageIs(const Answer& answer, const std::string& tiff, int directory,
                           int bit_depth, int colour_type) {
    // Fatal checks here end only this helper, not the calling test.
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("Content-Type"), "image/png");
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
    DecodedPng png = DecodePng(answer.body);
    Pixels page = ReadTiffDirectory(tiff, directory);
    EXPECT_EQ(png.bit_depth, bit_depth);
    EXPECT_EQ(png.colour_type, colour_type);
    ASSERT_EQ(png.pixels.width, page.width);
    ASSERT_EQ(png.pixels.height, page.height);
    ASSERT_EQ(png.pixels.bands, page.bands);
    EXPECT_TRUE(png.pixels.samples == page.samples) << "pixels differ from the page's";
  }

  TempDir dir_;
};

// Sets only these fields; the rest keep TiffPage's defaults, as reduced_resolution does until a
// test sets it.
TiffPage Page(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
              std::uint16_t compression, TiffPattern pattern) {
  TiffPage page;
  page.width = width;
  page.height = height;
  page.bits = bits;
  page.compression = compression;
  page.pattern = pattern;
  return page;
}

TEST_F(Converter, EveryPageOfAThreePageFileComesBackAsItsPixels) {
  const std::string tiff = Image("12345.tif");
  // LZW, CCITT G4 and Deflate at 8, 1 and 24 bits; the last two arguments of ExpectPageIs are the
  // PNG bit depth and colour type, 0 being gray and 2 RGB.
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
  // Sample values wrap at 256: x 15, y 7, band 3 gives 240 + 56 + 150 = 446, stored as 190. For
  // two bytes, v * 257 puts v in both halves, low byte first, so the high byte is v again.
  auto samples = [&](int bands, int bytes) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int band = 0; band < bands; ++band) {
          std::uint8_t v = static_cast<std::uint8_t>(x * 16 + y * 8 + band * 50);
          if (bytes == 2) {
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
  // colour_type is the PNG colour type expected (0 gray, 4 gray with alpha, 6 RGBA, 2 RGB);
  // out_bands is 3 for CMYK, which comes back as RGB.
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
    // CMYK's converted values are not predicted, so only its layout is checked.
    if (c.interpretation != VIPS_INTERPRETATION_CMYK) {
      // The samples themselves (16 bits cut to their high byte), alpha included.
      const std::vector<std::uint8_t> expected = samples(c.bands, 1);
      EXPECT_TRUE(png.pixels.samples == expected);
    }
    // A thumbnail keeps the layout.
    DecodedPng thumb = DecodePng(Get(Image(c.name), "&width=8").body);
    // Half of 16 by 8 is 8 by 4.
    EXPECT_EQ(thumb.pixels.width, 8);
    EXPECT_EQ(thumb.pixels.height, 4);
    EXPECT_EQ(thumb.colour_type, c.colour_type);
  }
}

TEST_F(Converter, BilevelPagesOfEveryCompressionKeepTheirPixels) {
  const std::string tiff = Image("bilevel.tif");
  // A width of 77 leaves each 1-bit row ending in a partly used byte; there is one page per
  // compression: none, CCITT G3, PackBits and CCITT G4.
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
  TiffPage reduced = Page(32, 24, 8, testing::kTiffNone, TiffPattern::kChecker);
  reduced.reduced_resolution = true;
  // Directories 1 and 3 are reduced, so page 1 is directory 2 and page 2 has no directory left.
  WriteTiff(tiff, {Page(64, 48, 8, testing::kTiffNone, TiffPattern::kGradient), reduced,
                   Page(50, 40, 1, testing::kTiffCcittG4, TiffPattern::kStripes), reduced});
  ExpectPageIs(Get(tiff, "&page=0"), tiff, 0, 8, 0);
  ExpectPageIs(Get(tiff, "&page=1"), tiff, 2, 1, 0);
  EXPECT_EQ(Get(tiff, "&page=2").status, 404);
}

TEST_F(Converter, FaxPageComesBackWithSquarePixels) {
  const std::string tiff = Image("fax.tif");
  TiffOptions fax;
  fax.x_resolution = 204;
  fax.y_resolution = 98;
  // 204 by 98 dots per inch: the horizontal resolution is about twice the vertical.
  WriteTiff(tiff, {Page(1728, 1100, 1, testing::kTiffCcittG4, TiffPattern::kChecker)}, fax);
  Answer answer = Get(tiff, "&page=0");
  ASSERT_EQ(answer.status, 200) << answer.body;
  DecodedPng png = DecodePng(answer.body);
  // Stretched along the coarser (vertical) axis: 1100 * 204 / 98 = 2289.8 rows.
  EXPECT_EQ(png.pixels.width, 1728);
  EXPECT_EQ(png.pixels.height, 2290);
  // A scaled bilevel page is 8-bit gray.
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.colour_type, 0);
  // The centre of every checker square keeps its colour.
  Pixels page = ReadTiffDirectory(tiff, 0);
  const double stretch = 2290.0 / 1100.0;
  int checked = 0;
  // Centres are taken every 8 pixels from 4: 216 columns times 137 rows (y from 4 to 1092) gives
  // 29592 points. Each source row y lands on output row (y + 0.5) * 2.0818 (4 gives 9) and may
  // differ by 32 levels of 255.
  for (int y = 4; y < page.height; y += 8) {
    for (int x = 4; x < page.width; x += 8) {
      int out_y = static_cast<int>((y + 0.5) * stretch);
      ASSERT_NEAR(png.pixels.At(x, out_y), page.At(x, y), 32) << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, 20000);
}

TEST_F(Converter, WidthScalesDownAndNeverUp) {
  const std::string tiff = Image("scaled.tif");
  WriteTiff(tiff, {Page(64, 48, 8, testing::kTiffNone, TiffPattern::kGradient),
                   Page(240, 100, 1, testing::kTiffCcittG4, TiffPattern::kChecker),
                   Page(90, 60, 24, testing::kTiffNone, TiffPattern::kGradient)});
  // Page 0 at width 63 keeps its shape: 48 * 63 / 64 = 47.25 gives 47 rows, and widths past its
  // own, up to 4096, leave it as is. Page 1 keeps 1 bit only at its own width 240; scaled, it
  // becomes 8-bit gray, and width 1 still gives 1 by 1.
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
  // At half size, output (2, 2) is compared with source (5, 5) and (6, 2) with (13, 5), allowing
  // 64 levels.
  EXPECT_NEAR(half.pixels.At(2, 2), page.At(5, 5), 64);
  EXPECT_NEAR(half.pixels.At(6, 2), page.At(13, 5), 64);
  // Zero, over 4096, negative, trailing text and too large are all 400; 4096 itself passed above.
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
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(jpeg.size()));
  // Passed through unchanged, still with an ETag.
  EXPECT_TRUE(answer.body == jpeg);
  EXPECT_FALSE(answer.Header("ETag").empty());

  // The eight-byte PNG signature and filler: the content's start decides the kind, not a complete
  // PNG.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a png";
  dir_.Write("images/p.png", png);
  answer = Get(Image("p.png"), "&page=3&width=10");  // neither plays a part
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "image/png");
  EXPECT_TRUE(answer.body == png);

  // The kind comes from the content, not from the name.
  const std::string gif = "GIF89a\x01\x00\x01\x00 and so on";
  // gif is built from a C string, so it ends before the first "\x00". The file holds "GIF89a" and
  // one more byte, and that signature alone makes it a GIF under a .tif name.
  dir_.Write("images/g.tif", gif);
  answer = Get(Image("g.tif"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Type"), "image/gif");
  EXPECT_TRUE(answer.body == gif);

  dir_.Write("images/notes.txt", "plain text");
  answer = Get(Image("notes.txt"));
  EXPECT_EQ(answer.status, 415);
  // An unknown kind answers 415 with a text/plain error; an empty file is unknown too.
  EXPECT_EQ(answer.Header("Content-Type").rfind("text/plain", 0), 0u);
  dir_.Write("images/empty.jpg", "");
  EXPECT_EQ(Get(Image("empty.jpg")).status, 415);
}

TEST_F(Converter, PathsOutsideTheRootsAreForbidden) {
  const std::string outside = dir_.Path("outside/secret.tif");
  WriteTiff(outside, {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  WriteTiff(Image("inside.tif"), {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  // A link to an outside file, a link to the outside folder and a link to a missing outside file,
  // all placed in the images folder.
  std::filesystem::create_symlink(outside, Image("link.tif"));
  std::filesystem::create_directory_symlink(dir_.Path("outside"), Image("linkdir"));
  std::filesystem::create_symlink(dir_.Path("outside/none.tif"), Image("dangling.tif"));

  EXPECT_EQ(Get(outside).status, 403);
  EXPECT_EQ(Get(Images() + "/../outside/secret.tif").status, 403);
  // Backslashes count as separators, so this ".." also climbs out.
  EXPECT_EQ(Get(Images() + "\\..\\outside\\secret.tif").status, 403);
  EXPECT_EQ(Get(Image("link.tif")).status, 403);
  EXPECT_EQ(Get(Image("linkdir/secret.tif")).status, 403);
  EXPECT_EQ(Get("/etc/passwd").status, 403);
  EXPECT_EQ(Get("../outside/secret.tif").status, 403);
  // A missing folder tells nothing either.
  EXPECT_EQ(Get(dir_.Path("outside/missing/x.tif")).status, 403);
  // A missing file under a linked outside folder is 403 too, so nothing tells whether it exists.
  EXPECT_EQ(Get(Image("linkdir/missing.tif")).status, 403);
  // The root's own name as a prefix of another folder is not inside it.
  std::filesystem::create_directories(Images() + "2");
  WriteTiff(Images() + "2/x.tif", {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  // images2 begins with the root's text, so containment must compare whole path components.
  EXPECT_EQ(Get(Images() + "2/x.tif").status, 403);

  // The query's own encoding of "/" and "." changes nothing: "%2F" is a "/".
  auto raw = [](const std::string& escaped_path) {
    return Call({.path_info = "/getImage",
                 .query = "filename=" + escaped_path,
                 .variables = {{"SERVER_PORT", "8080"}}});
  };
  EXPECT_EQ(raw(Escape(Images()) + "%2F%2E%2E%2Foutside%2Fsecret%2Etif").status, 403);
  EXPECT_EQ(raw(Escape(Images() + "/inside.tif")).status, 200);
  // Unescaped, this path holds nothing the query needs escaped, so it arrives the same.
  EXPECT_EQ(raw(Images() + "/inside.tif").status, 200);

  // Inside, through ".." and "\" separators, and through a link that stays inside.
  // While "sub" does not exist, the path does not resolve, nor does its folder.
  EXPECT_EQ(Get(Images() + "/sub/../inside.tif").status, 403);
  std::filesystem::create_directories(Image("sub"));
  // Once sub exists, the same path resolves inside the root.
  EXPECT_EQ(Get(Images() + "/sub/../inside.tif").status, 200);
  EXPECT_EQ(Get(Images() + "\\inside.tif").status, 200);
  std::filesystem::create_symlink(Image("inside.tif"), Image("sub/alias.tif"));
  // The link resolves to a file inside, so it is served.
  EXPECT_EQ(Get(Image("sub/alias.tif")).status, 200);

  // Missing files inside a root are 404; so is a dangling link, whose folder is inside
  // (nothing is opened to tell).
  EXPECT_EQ(Get(Image("missing.tif")).status, 404);
  EXPECT_EQ(Get(Image("dangling.tif")).status, 404);
  // A folder inside is not a file.
  EXPECT_EQ(Get(Image("sub")).status, 404);
}

TEST_F(Converter, RootsComeFromGetsourceAndSourceroots) {
  const std::string outside = dir_.Path("outside/a.tif");
  WriteTiff(outside, {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  WriteTiff(Image("b.tif"), {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  EXPECT_EQ(Get(outside).status, 403);

  // SourceRoots matches despite its case, and its entries split at ";" with blanks dropped and the
  // "\" turned into "/". The empty entry from ";;" and the nonexistent root do not stop the other
  // root from serving.
  Configure("getsource=" + Images() + "\nSourceRoots= /nonexistent ; " + dir_.Path("outside") +
            "\\ ;;\n");
  EXPECT_EQ(Get(outside).status, 200);
  EXPECT_EQ(Get(Image("b.tif")).status, 200);

  // No root at all: nothing is served.
  Configure("noimagepath=/x.png\r\n");
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  // With no root even a missing file is 403, not 404.
  EXPECT_EQ(Get(Image("missing.tif")).status, 403);
  std::filesystem::remove(dir_.Path("pixconv.inf"));
  // No settings file means the defaults, which name no root.
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  // An empty value configures nothing; the first matching line wins.
  Configure("getsource=\r\ngetsource=" + Images() + "\r\n");
  // The empty first getsource is the first match and counts as absent, so the later line does not
  // take its place.
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  Configure("GETSOURCE=" + Images() + "\r\ngetsource=/nonexistent\r\n");
  // The upper-case GETSOURCE is the first match and wins over the later line.
  EXPECT_EQ(Get(Image("b.tif")).status, 200);
}

TEST_F(Converter, Port443NeedsAValidCodeForTheFileName) {
  const std::string tiff = Image("12345_a.tif");
  WriteTiff(tiff, {Page(20, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  const std::string windows_path = Images() + "\\12345_a.tif";
  // Only port 443 asks for a code: none, a code for another name and an unreadable one are all
  // 403.
  EXPECT_EQ(Get(tiff, "&page=0", "443").status, 403);
  EXPECT_EQ(Get(tiff, "&page=0&Security=" + Escape(MakeSecurityCode("other.tif")), "443").status,
            403);
  EXPECT_EQ(Get(tiff, "&page=0&Security=garbage", "443").status, 403);
  // An expired code.
  EXPECT_EQ(Get(tiff, "&Security=" + Escape(MakeSecurityCodeAt("12345_a.tif", Now() - 0.02)), "443")
                .status,
            403);
  // Made for the name without its folder, letter case aside, as the list page makes it.
  Answer answer =
      Get(tiff, "&page=0&Security=" + Escape(MakeSecurityCode("12345_a.tif")), "443");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // The folder before the "\" is dropped and the name's case ignored, so a code for 12345_A.TIF
  // fits.
  EXPECT_EQ(Get(windows_path, "&page=0&Security=" + Escape(MakeSecurityCode("12345_A.TIF")), "443")
                .status,
            200);
  // On other ports the code is not examined.
  EXPECT_EQ(Get(tiff, "&page=0", "80").status, 200);
  // 8443 is not 443, so a garbage code is not looked at.
  EXPECT_EQ(Get(tiff, "&page=0&Security=garbage", "8443").status, 200);
}

TEST_F(Converter, PagesPastTheEndAndMalformedFieldsAreRefused) {
  const std::string tiff = Image("three.tif");
  WriteTiff(tiff, testing::SamePages(3, Page(20, 10, 1, testing::kTiffCcittG4, TiffPattern::kChecker)));
  EXPECT_EQ(Get(tiff, "&page=2").status, 200);
  Answer past = Get(tiff, "&page=3");
  // A page past the last is 404, with a text/plain explanation that is not cached.
  EXPECT_EQ(past.status, 404);
  EXPECT_EQ(past.Header("Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(past.Header("Cache-Control"), "no-store");
  EXPECT_FALSE(past.body.empty());
  // Nine digits far past the end are still a page number (404). Ten digits, a sign, letters, a
  // decimal point and hex are malformed (400).
  EXPECT_EQ(Get(tiff, "&page=999999999").status, 404);
  for (const char* bad : {"-1", "x", "1.0", "0x1", "1234567890"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Get(tiff, std::string("&page=") + bad).status, 400);
  }
  // No filename, an invalid percent escape and an encoded NUL in the name are each 400.
  EXPECT_EQ(Call({.path_info = "/getImage", .query = "page=0"}).status, 400);
  EXPECT_EQ(Call({.path_info = "/getImage", .query = "filename=" + Escape(tiff) + "&page=%zz"}).status,
            400);
  EXPECT_EQ(Call({.path_info = "/getImage", .query = "filename=a%00b"}).status, 400);
}

TEST_F(Converter, FailuresAreLoggedInOneLineEach) {
  const std::string tiff = Image("three.tif");
  WriteTiff(tiff, testing::SamePages(3, Page(20, 10, 8, testing::kTiffNone, TiffPattern::kChecker)));
  ::testing::internal::CaptureStderr();
  Get(tiff, "&page=7");
  Get(dir_.Path("outside/x.tif"));
  Get(tiff, "&page=1");
  std::string log = ::testing::internal::GetCapturedStderr();
  // Only the failures write a line: page 1 is served silently, and a request without a page field
  // is logged as page 0.
  EXPECT_EQ(log,
            "pixconv: 404 \"" + tiff + "\" page 7: past the last page (the file has 3 pages)\n" +
                "pixconv: 403 \"" + dir_.Path("outside/x.tif") +
                "\" page 0: no such file, and its folder is not inside the image roots\n");
}

TEST_F(Converter, RepeatedRequestsWithTheTagAreNotModified) {
  const std::string tiff = Image("cached.tif");
  WriteTiff(tiff, testing::SamePages(2, Page(30, 20, 8, testing::kTiffNone, TiffPattern::kGradient)));
  Answer first = Get(tiff, "&page=1");
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.Header("ETag");
  const std::string modified = first.Header("Last-Modified");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(etag.front(), '"');
  // 29 characters is the length of an IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT", whose
  // last four are " GMT".
  EXPECT_EQ(modified.size(), 29u);
  EXPECT_EQ(modified.substr(25), " GMT");
  EXPECT_EQ(first.Header("Cache-Control"), "private, max-age=86400");

  Answer again = Get(tiff, "&page=1", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  // The 304 drops the content headers but keeps the tag and the caching rule.
  EXPECT_EQ(again.Header("Content-Type"), "");
  EXPECT_EQ(again.Header("Content-Length"), "");
  EXPECT_EQ(again.Header("ETag"), etag);
  EXPECT_EQ(again.Header("Cache-Control"), "private, max-age=86400");
  // A list of tags matches if any one does, the weak "W/" form included.
  EXPECT_EQ(Get(tiff, "&page=1", "8080", {{"HTTP_IF_NONE_MATCH", "\"x\", W/" + etag}}).status, 304);
  EXPECT_EQ(Get(tiff, "&page=1", "8080", {{"HTTP_IF_MODIFIED_SINCE", modified}}).status, 304);
  // A date before the file's time does not match, so the picture is sent.
  EXPECT_EQ(Get(tiff, "&page=1", "8080",
                {{"HTTP_IF_MODIFIED_SINCE", "Thu, 01 Jan 1998 00:00:00 GMT"}})
                .status,
            200);
  // If-None-Match decides alone when both are sent.
  EXPECT_EQ(Get(tiff, "&page=1", "8080",
                {{"HTTP_IF_NONE_MATCH", "\"other\""}, {"HTTP_IF_MODIFIED_SINCE", modified}})
                .status,
            200);

  // Another page or width is another picture.
  Answer other_page = Get(tiff, "&page=0", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  EXPECT_EQ(other_page.status, 200);
  EXPECT_NE(other_page.Header("ETag"), etag);
  Answer other_width = Get(tiff, "&page=1&width=10", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  EXPECT_EQ(other_width.status, 200);
  EXPECT_NE(other_width.Header("ETag"), etag);

  // A file replaced in place is a new picture, with its new pixels.
  WriteTiff(tiff, testing::SamePages(2, Page(30, 20, 8, testing::kTiffNone, TiffPattern::kChecker)));
  // The rewritten file's tag differs from the old one, so the old tag no longer holds the answer
  // back.
  Answer replaced = Get(tiff, "&page=1", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  ASSERT_EQ(replaced.status, 200);
  EXPECT_NE(replaced.Header("ETag"), etag);
  ExpectPageIs(replaced, tiff, 1, 8, 0);
}

TEST_F(Converter, HeadAnswersTheHeadersAndOtherMethodsAreRefused) {
  const std::string tiff = Image("head.tif");
  WriteTiff(tiff, {Page(30, 20, 8, testing::kTiffNone, TiffPattern::kGradient)});
  Answer get = Get(tiff);
  Answer head = Call({.method = "HEAD",
                      .path_info = "/getImage",
                      .query = "filename=" + Escape(tiff),
                      .variables = {{"SERVER_PORT", "80"}}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "image/png");
  // HEAD reports the length of GET's body, and the same tag.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    Answer answer = Call({.method = method,
                          .path_info = "/getImage",
                          .query = "filename=" + Escape(tiff),
                          .variables = {{"SERVER_PORT", "80"}}});
    EXPECT_EQ(answer.status, 405);
    // Refused methods name the two allowed ones in Allow and are not cached.
    EXPECT_EQ(answer.Header("Allow"), "GET, HEAD");
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
  }
}

TEST_F(Converter, TheBareMountAnswersLikeGetImage) {
  const std::string tiff = Image("bare.tif");
  WriteTiff(tiff, {Page(30, 20, 8, testing::kTiffNone, TiffPattern::kGradient)});
  // No path, "/", and getImage as written or in upper case all answer the picture; another name is
  // 404.
  for (const char* path : {"", "/", "/getImage", "/GETIMAGE"}) {
    SCOPED_TRACE(path);
    ExpectPageIs(Call({.path_info = path, .query = "filename=" + Escape(tiff)}), tiff, 0, 8, 0);
  }
  EXPECT_EQ(Call({.path_info = "/ShowImage", .query = "filename=" + Escape(tiff)}).status, 404);
}

TEST_F(Converter, HugePagesAreRefusedBeforeDecoding) {
  dir_.Write("images/huge.tif", testing::TiffWithoutPixels(10001, 10000));
  Answer answer = Get(Image("huge.tif"));
  // 10001 by 10000 is refused as too large before any pixel is read.
  EXPECT_EQ(answer.status, 413);
  // Exactly the limit passes the check (and then fails in decoding: there are no pixels).
  dir_.Write("images/limit.tif", testing::TiffWithoutPixels(10000, 10000));
  EXPECT_EQ(Get(Image("limit.tif")).status, 500);
  // A fax-like page whose square-pixel picture would exceed it: 8000 x 32000.
  dir_.Write("images/stretched.tif", testing::TiffWithoutPixels(8000, 8000, 400, 100));
  // The last two arguments are the horizontal and vertical resolution; 400 / 100 stretches the
  // height fourfold.
  EXPECT_EQ(Get(Image("stretched.tif")).status, 413);
  // A thumbnail of it is small enough to be made (and then fails in decoding).
  EXPECT_EQ(Get(Image("stretched.tif"), "&width=100").status, 500);
  dir_.Write("images/square.tif", testing::TiffWithoutPixels(8000, 8000, 100, 100));
  // Equal resolutions leave 8000 by 8000 unstretched, within the limit.
  EXPECT_EQ(Get(Image("square.tif")).status, 500);
}

// bytes (a little-endian classic TIFF) with the first directory's entry for tag, a SHORT
// or LONG of count 1, set to value.
std::string WithTag(std::string bytes, std::uint16_t tag, std::uint16_t value) {
  // Reads a little-endian 16-bit value. The directory offset at byte 4 is two such halves, the
  // entry count sits at that offset, and each 12-byte entry holds tag, type, count and, from its
  // byte 8, its value.
  auto u16 = [&bytes](size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  size_t ifd = static_cast<std::uint32_t>(u16(4)) | (static_cast<std::uint32_t>(u16(6)) << 16);
  const std::uint16_t count = u16(ifd);
  for (std::uint16_t i = 0; i < count; ++i) {
    size_t entry = ifd + 2 + 12u * i;
    if (u16(entry) == tag) {
      // Only the value field's first two bytes are written; a LONG's upper two bytes are kept, so
      // it reads as value only when they are zero.
      bytes[entry + 8] = static_cast<char>(value & 0xFF);
      bytes[entry + 9] = static_cast<char>(value >> 8);
      return bytes;
    }
  }
  ADD_FAILURE() << "no tag " << tag;
  return bytes;
}

TEST_F(Converter, CorruptTiffsAnswer500AndTheNextRequestIsServed) {
  const std::string good = Image("good.tif");
  WriteTiff(good, {Page(64, 48, 1, testing::kTiffCcittG4, TiffPattern::kChecker)});
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);

  // bad_ifd's offset bytes FF FF FF 7F read as 0x7FFFFFFF, far past the file's end; the length 8
  // keeps the embedded "\0".
  std::vector<std::pair<std::string, std::string>> corrupt = {
      {"header_only.tif", bytes.substr(0, 8)},
      {"bad_ifd.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8) + "garbage"},
      {"no_pixels.tif", testing::TiffWithoutPixels(64, 48)},
      {"truncated.tif", bytes.substr(0, bytes.size() / 2)},
  };
  // A compression scheme nobody knows, and a bit depth libvips does not read.
  corrupt.emplace_back("unknown_compression.tif", WithTag(bytes, 259, 0x7777));
  // In TIFF, tag 259 is Compression and tag 258 is BitsPerSample.
  corrupt.emplace_back("odd_depth.tif", WithTag(bytes, 258, 13));
  for (const auto& [name, content] : corrupt) {
    SCOPED_TRACE(name);
    dir_.Write("images/" + name, content);
    Answer answer = Get(Image(name));
    // A truncated file may still hold a readable directory: then its pixels fail.
    EXPECT_TRUE(answer.status == 500 || answer.status == 404) << answer.status;
    if (name != "truncated.tif") {
      EXPECT_EQ(answer.status, 500);
    }
    // After every failure a good file is still served pixel for pixel, so a failed decoding leaves
    // the converter usable.
    ExpectPageIs(Get(good), good, 0, 1, 0);
  }
}

size_t OpenDescriptors() {
  size_t count = 0;
  // Counts the entries of /proc/self/fd, so it is Linux only; the iterator's own descriptor, if
  // listed, is in both counts alike.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(Converter, NoDescriptorIsLeftOpen) {
  const std::string tiff = Image("fds.tif");
  WriteTiff(tiff, {Page(64, 48, 1, testing::kTiffCcittG4, TiffPattern::kChecker),
                   Page(64, 48, 8, testing::kTiffNone, TiffPattern::kGradient)});
  dir_.Write("images/corrupt.tif", testing::TiffWithoutPixels(20, 20));
  dir_.Write("images/photo.jpg", "\xFF\xD8\xFF rest");
  dir_.Write("images/text.txt", "text");
  Get(tiff);  // libvips starts and keeps what it keeps for the process
  const size_t before = OpenDescriptors();
  // Five rounds of each kind of answer: picture, thumbnail, 404, 500, passed-through JPEG and 415.
  // Any descriptor left open by a request would raise the final count.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(Get(tiff, "&page=0").status, 200);
    EXPECT_EQ(Get(tiff, "&page=1&width=10").status, 200);
    EXPECT_EQ(Get(tiff, "&page=2").status, 404);
    EXPECT_EQ(Get(Image("corrupt.tif")).status, 500);
    EXPECT_EQ(Get(Image("photo.jpg")).status, 200);
    EXPECT_EQ(Get(Image("text.txt")).status, 415);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Converter, RequestsSideBySideAreServedAlike) {
  const std::string tiff = Image("shared.tif");
  WriteTiff(tiff, {Page(200, 150, 1, testing::kTiffCcittG4, TiffPattern::kChecker),
                   Page(120, 90, 8, testing::kTiffLzw, TiffPattern::kGradient),
                   Page(80, 60, 24, testing::kTiffDeflate, TiffPattern::kGradient)});
  std::vector<std::string> expected;
  // The expected bodies come from one request at a time, before any thread starts.
  for (int page = 0; page < 3; ++page) expected.push_back(Get(tiff, "&page=" + std::to_string(page)).body);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 6; ++i) {
        // (t + i) % 3 starts each thread on a different page and takes each thread through every
        // page twice.
        int page = (t + i) % 3;
        FakeServer server({.path_info = "/getImage",
                           .query = "filename=" + Escape(tiff) + "&page=" + std::to_string(page),
                           .variables = {{"SERVER_PORT", "80"}}});
        HttpExtensionProc(server.ecb());
        // Failures are counted in an atomic and checked once after all threads have joined.
        if (server.http_status() != 200 || server.body != expected[page]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace lumo
