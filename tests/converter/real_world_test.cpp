// Pages made by the programs that write TIFF files in the wild (ghostscript,
// ImageMagick, libtiff's tools), each compared with a reference reader: libtiff's RGBA
// reader where it reads the page, ImageMagick where it does not.
#include <tiffio.h>

#include "tests/converter/converter_fixture.h"
#include "tests/converter/pdf_check.h"
#include "tests/support/file_helpers.h"
#include "tests/converter/reference_reader.h"

namespace lumo::testing {
namespace {

enum class Reference { kRgbaReader, kImageMagick };

struct ToolCase {
  const char* name;
  const char* make;  // a shell command; $IN is the folder of the fixtures, $IM ImageMagick
  Reference reference;
  int tolerance;
};

// A drawing with colours, shades and an off-centre mark, so that a wrong turn shows.
constexpr const char* kDrawing =
    "$IM -size 30x20 gradient:yellow-navy -fill red -draw 'rectangle 2,2 9,6' "
    "-fill white -draw 'rectangle 20,12 27,17' -depth 8";

const ToolCase kToolCases[] = {
    {"ghostscript tiff12nc (4-bit RGB)",
     "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiff12nc -r72 -g40x30 -sOutputFile=$IN/case.tif -c '1 0 0 "
     "setrgbcolor 0 0 20 15 rectfill 0 0 1 setrgbcolor 20 15 20 15 rectfill 0.5 0.3 0.9 "
     "setrgbcolor 0 15 20 15 rectfill showpage'",
     Reference::kImageMagick, 2},
    {"4-bit RGB, tiled",
     "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiff12nc -r72 -g40x30 -sOutputFile=$IN/src.tif -c '0.2 0.8 "
     "0.4 setrgbcolor 5 5 30 10 rectfill showpage' && tiffcp -t -w 16 -l 16 $IN/src.tif "
     "$IN/case.tif",
     Reference::kImageMagick, 2},
    {"ImageMagick 4-bit RGB, separate planes",
     "$IM -size 40x30 gradient:red-blue -depth 4 -interlace plane -compress lzw $IN/case.tif",
     Reference::kImageMagick, 2},
    {"ImageMagick 4-bit gray", "$IM -size 40x30 gradient:white-black -depth 4 $IN/case.tif",
     Reference::kRgbaReader, 2},
    {"4-bit gray as min-is-white",
     "$IM -size 40x30 gradient:white-black -depth 4 -compress none $IN/case.tif && "
     "tiffset -s 262 0 $IN/case.tif",
     Reference::kRgbaReader, 2},
    {"ImageMagick 2-bit gray, LZW",
     "$IM -size 40x30 gradient:white-black -depth 2 -compress lzw $IN/case.tif",
     Reference::kRgbaReader, 2},
    {"ImageMagick 4-bit palette",
     "$IM -size 40x30 gradient:red-blue -colors 12 -type Palette -depth 4 -compress lzw "
     "$IN/case.tif",
     Reference::kRgbaReader, 2},
    {"ImageMagick float RGB, deflate with a float predictor",
     "$IM -size 40x30 gradient:orange-teal -define quantum:format=floating-point -depth 32 "
     "-compress zip $IN/case.tif",
     Reference::kImageMagick, 2},
    {"ImageMagick float gray",
     "$IM -size 40x30 gradient:white-black -colorspace gray -define "
     "quantum:format=floating-point -depth 32 -compress zip $IN/case.tif",
     Reference::kImageMagick, 2},
    {"ImageMagick CMYK without a profile",
     "$IM -size 40x30 gradient:yellow-blue -colorspace CMYK -depth 8 -compress lzw $IN/case.tif",
     Reference::kRgbaReader, 2},
    {"CMYK without a profile, separate planes",
     "$IM -size 40x30 gradient:cyan-blue -colorspace CMYK -depth 8 $IN/src.tif && tiffcp -p "
     "separate $IN/src.tif $IN/case.tif",
     Reference::kRgbaReader, 2},
    {"ImageMagick 16-bit CMYK", "$IM -size 40x30 gradient:blue-white -colorspace CMYK $IN/case.tif",
     Reference::kImageMagick, 2},
};

class ToolMadePages : public Converter {
 protected:
  std::string Make(const std::string& command) { return MakeWithTools(command, Images()); }

  static Pixels Reference(const std::string& path, Reference reference) {
    if (reference == Reference::kImageMagick) return ReadWithImageMagick(path);
    std::optional<Pixels> pixels = ReadWithRgbaReader(path);
    if (!pixels) throw std::runtime_error("libtiff's RGBA reader refuses " + path);
    return *pixels;
  }
};

TEST_F(ToolMadePages, LookAsTheReferenceReaderShowsThem) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = Make(c.make);
    Answer answer = Get(tiff);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const int difference = MaxDifference(DecodePng(answer.body).pixels, Reference(tiff, c.reference));
    EXPECT_GE(difference, 0) << "sizes differ";
    EXPECT_LE(difference, c.tolerance);
    // A thumbnail of it comes out too.
    EXPECT_EQ(DecodePng(Get(tiff, "&width=20").body).pixels.width, 20);
  }
}

TEST_F(ToolMadePages, EveryPageGoesIntoAPdfQpdfAccepts) {
  for (const ToolCase& c : kToolCases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = Make(c.make);
    const Answer answer = Call({.path_info = "/pdf",
                                .query = "filename=" + Escape(tiff),
                                .variables = {{"SERVER_PORT", "8080"}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string pdf = dir_.Path("outside/case.pdf");
    WriteFile(pdf, answer.body);
    std::string report;
    EXPECT_TRUE(QpdfAccepts(pdf, report)) << report;
    EXPECT_EQ(PdfPageCount(pdf), 1);
  }
}

TEST_F(ToolMadePages, CmykWithAProfileIsConvertedThroughIt) {
  // ghostscript embeds its CMYK profile. Through the profile, pure blue comes out much
  // nearer what a colour-managed reader shows than the plain formula gives, which is what
  // libtiff's RGBA reader shows: it leaves the profile aside.
  const std::string tiff = Make(
      "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiff32nc -r72 -g40x30 -sOutputFile=$IN/case.tif -c '0 0 "
      "1 setrgbcolor 0 0 40 30 rectfill showpage'");
  Answer answer = Get(tiff);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Pixels png = DecodePng(answer.body).pixels;
  const std::optional<Pixels> formula = ReadWithRgbaReader(tiff);
  ASSERT_TRUE(formula) << "libtiff's RGBA reader refuses the page";
  Make("$IM $IN/case.tif -intent relative -profile /usr/share/color/icc/ghostscript/srgb.icc "
       "$IN/managed.tif");
  const Pixels managed = ReadWithImageMagick(Image("managed.tif"));

  const int ours = MaxDifference(png, managed);
  const int plain = MaxDifference(*formula, managed);
  ASSERT_GE(ours, 0) << "sizes differ";
  ASSERT_GE(plain, 0) << "sizes differ";
  EXPECT_LE(ours, 4);
  EXPECT_GT(plain, 8 * std::max(ours, 4)) << "the plain formula comes out as near";
}

TEST_F(ToolMadePages, EveryOrientationIsAppliedBeforeScaling) {
  Make(std::string(kDrawing) + " -compress lzw $IN/base.tif");
  const std::string fax_make =
      "$IM -size 40x20 xc:white -fill black -draw 'rectangle 2,2 10,5' -monochrome -compress "
      "group4 -density 204x98 -units PixelsPerInch $IN/fax.tif";
  Make(fax_make);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string tiff = Make("tiffcp $IN/base.tif $IN/case.tif && tiffset -s 274 " +
                                  std::to_string(orientation) + " $IN/case.tif");
    Answer answer = Get(tiff);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(MaxDifference(DecodePng(answer.body).pixels, ReadWithImageMagick(tiff)), 0);
    // width is that of the page as shown: 20 when the page stands on its side.
    const DecodedPng thumb = DecodePng(Get(tiff, "&width=15").body);
    EXPECT_EQ(thumb.pixels.width, 15);
    EXPECT_EQ(thumb.pixels.height, orientation >= 5 ? 22 : 10);  // 22.5 rounds to even

    // A fax page (204 x 98 dpi, 40 x 20 stored) keeps square pixels as shown.
    const std::string fax = Make("tiffcp $IN/fax.tif $IN/case.tif && tiffset -s 274 " +
                                 std::to_string(orientation) + " $IN/case.tif");
    const DecodedPng shown = DecodePng(Get(fax).body);
    EXPECT_EQ(shown.pixels.width, orientation >= 5 ? 42 : 40);
    EXPECT_EQ(shown.pixels.height, orientation >= 5 ? 40 : 42);
    const Pixels reference = ReadWithImageMagick(fax);  // not stretched
    const int stretched_axis_size = 42;
    // Pixels amid their like (the edges of the mark blur in the stretch).
    auto amid = [&reference](int x, int y) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = std::clamp(x + dx, 0, reference.width - 1);
          const int ny = std::clamp(y + dy, 0, reference.height - 1);
          if (reference.At(nx, ny) != reference.At(x, y)) return false;
        }
      }
      return true;
    };
    for (int y = 0; y < reference.height; ++y) {
      for (int x = 0; x < reference.width; ++x) {
        if (!amid(x, y)) continue;
        const bool rows_stretched = orientation < 5;
        const int out_x = rows_stretched ? x : static_cast<int>((x + 0.5) * stretched_axis_size / 20);
        const int out_y = rows_stretched ? static_cast<int>((y + 0.5) * stretched_axis_size / 20) : y;
        ASSERT_NEAR(shown.pixels.At(out_x, out_y), reference.At(x, y), 128) << x << "," << y;
      }
    }
  }
}

// Overwrites `count` bytes in the middle of the first strip of the file with zeros.
void DamageFirstStrip(const std::string& path, size_t count) {
  std::uint64_t offset = 0, bytes = 0;
  {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    offset = TIFFGetStrileOffset(tif.get(), 0);
    bytes = TIFFGetStrileByteCount(tif.get(), 0);
  }
  ASSERT_GT(bytes, 2 * count);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset + bytes / 2));
  file.write(std::string(count, '\0').data(), static_cast<std::streamsize>(count));
}

TEST_F(ToolMadePages, DamagedFaxDataLeavesTheRestOfItsStripWhite) {
  // Lines of text on a G4 page in one strip; zeros in the middle of its data are a code
  // word no fax coder writes.
  const std::string tiff = Make(
      "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r100 -g200x300 -dMaxStripSize=0 "
      "-sOutputFile=$IN/case.tif -c '/Helvetica findfont 20 scalefont setfont 0 1 14 { 20 mul 10 "
      "exch moveto (Line of text here) show } for showpage'");
  DamageFirstStrip(tiff, 6);
  ::testing::internal::CaptureStderr();
  Answer answer = Get(tiff);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Pixels png = DecodePng(answer.body).pixels;
  const Pixels reference = *ReadWithRgbaReader(tiff);
  EXPECT_EQ(MaxDifference(png, reference), 0);
  // The rows above the damage keep their text; the rest is white.
  int white_rows_at_the_end = 0;
  for (int y = png.height - 1; y >= 0; --y, ++white_rows_at_the_end) {
    bool white = true;
    for (int x = 0; x < png.width; ++x) white = white && png.At(x, y) == 255;
    if (!white) break;
  }
  EXPECT_GT(white_rows_at_the_end, 100);
  EXPECT_LT(white_rows_at_the_end, 250);
  // The operator learns of it in one line.
  EXPECT_EQ(log.rfind("pixconv: 200 \"" + tiff + "\" page 0: damaged page data in 1 of 1 strips", 0),
            0u)
      << log;
  EXPECT_NE(log.find("left white: Fax4Decode: "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(ToolMadePages, ThumbnailOfA1200DpiLetterPage) {
  // 10200 x 13200 pixels, a black box 3 by 2 inches, an inch in from the lower left.
  const std::string tiff = Make(
      "gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r1200 -sPAPERSIZE=letter -dFIXEDMEDIA "
      "-sOutputFile=$IN/case.tif -c '72 72 216 144 rectfill showpage'");
  EXPECT_EQ(Get(tiff).status, 413);
  Answer answer = Get(tiff, "&width=300");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const DecodedPng png = DecodePng(answer.body);
  ASSERT_EQ(png.pixels.width, 300);
  ASSERT_EQ(png.pixels.height, 388);
  // 300 / 8.5 inches: 35.3 pixels an inch.
  EXPECT_LT(png.pixels.At(88, 318), 16);   // amid the box
  EXPECT_GT(png.pixels.At(250, 100), 240);  // blank paper
  EXPECT_GT(png.pixels.At(88, 270), 240);  // above the box
  const auto resolution = PngPixelsPerMetre(answer.body);
  ASSERT_TRUE(resolution);
  EXPECT_NEAR(resolution->first, 300 / 8.5 / 0.0254, 2);
  EXPECT_EQ(resolution->first, resolution->second);
}

}  // namespace
}  // namespace lumo::testing
