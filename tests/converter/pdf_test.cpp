// The PDF of a stored file and of an image id through the converter's entry point,
// checked with readers independent of it: qpdf's check, poppler's pdfinfo, pdfimages
// and pdftoppm. Fax and JPEG strips go in as stored, other pages decoded; every page as
// large as its resolution makes it and turned as its Orientation tag says.
#include <sys/time.h>
#include <tiffio.h>

#include <filesystem>

#include "converter/services/pdf_service.h"
#include "security/codes.h"
#include "tests/converter/converter_fixture.h"
#include "tests/converter/pdf_check.h"
#include "tests/converter/reference_reader.h"
#include "tests/support/file_helpers.h"

namespace lumo::testing {
namespace {

// A page with marks off its centre, so that a wrong turn or a wrong strip order shows;
// 400 x 294 pixels, so that at 204 x 98 dpi it shows 400 x 612 with square pixels.
constexpr const char* kFaxPage =
    "$IM -size 400x294 xc:white -fill black -draw 'rectangle 20,20 120,60' "
    "-draw 'rectangle 200,150 380,280' -draw 'circle 300,60 330,70' -monochrome "
    "-density 204x98 -units PixelsPerInch -compress group4 $IN/fax-source.tif";

// A drawing in colour, 120 x 90 pixels.
constexpr const char* kColourPage =
    "$IM -size 120x90 gradient:yellow-navy -fill red -draw 'rectangle 10,10 50,30' "
    "-fill white -draw 'rectangle 80,60 110,85' -depth 8 -type TrueColor -alpha off -compress none "
    "$IN/colour-source.tif";

// Fixture of the PDF tests. Make hands a command and the images folder to MakeWithTools and gives
// back the path the tests then use. Request drives the converter's entry point through a
// FakeServer. documents_ numbers the documents PdfOf writes so that no two of them share a file.
class Pdf : public Converter {
 protected:
  std::string Make(const std::string& command) { return MakeWithTools(command, Images()); }

  // What one call of the extension gives back: the HTTP answer and the word it left in the ECB's
  // log data.
  struct Reply {
    Answer answer;
    std::string outcome;  // the outcome word for the server's log
  };

  // emplace does not overwrite, so a SERVER_PORT already in `more` wins over `port`.
  // HttpExtensionProc must report HSE_STATUS_SUCCESS even when the answer is 403, 404 or 413,
  // since the refusal tests read those statuses through this same call. The log data is read only
  // after the call has returned.
  static Reply Request(const std::string& path, const std::string& query = "",
                       const std::string& port = "8080", std::map<std::string, std::string> more = {}) {
    more.emplace("SERVER_PORT", port);
    FakeServer server({.path_info = path, .query = query, .variables = std::move(more)});
    EXPECT_EQ(HttpExtensionProc(server.ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    return {{static_cast<int>(server.http_status()), server.header_text, server.body},
            server.ecb()->lpszLogData};
  }

  // The PDF of a stored file (through its list page link), written to a file of its own.
  std::string PdfOf(const std::string& tiff, const std::string& extra = "") {
    // `extra` is appended to the query as it stands, so it has to begin with '&', as "&page=1"
    // does.
    const Reply reply = Request("/pdf", "filename=" + Escape(tiff) + extra);
    EXPECT_EQ(reply.answer.status, 200) << reply.answer.body;
    EXPECT_EQ(reply.answer.Header("Content-Type"), "application/pdf");
    // A Content-Length equal to the body's size shows that the body was neither cut short nor
    // padded.
    EXPECT_EQ(reply.answer.Header("Content-Length"), std::to_string(reply.answer.body.size()));
    EXPECT_EQ(reply.outcome, "pdf");
    // The pre-increment names the files document1.pdf, document2.pdf and so on.
    // FaxStripsGoInAsStored reads documents_ right after this call to name the matching ccitt
    // folder.
    const std::string path = dir_.Path("outside/document" + std::to_string(++documents_) + ".pdf");
    WriteFile(path, reply.answer.body);
    std::string report;
    // Every document fetched this way must pass the independent structural check before any
    // further look at it.
    EXPECT_TRUE(QpdfAccepts(path, report)) << report;
    return path;
  }

  // The strips of a TIFF's first page as stored, bit-reversed when stored lowest bit first.
  static std::vector<std::string> StoredStrips(const std::string& tiff) {
    // libtiff only gives the offsets and byte counts, and the strips are cut from the raw file
    // bytes, so they come out exactly as stored, with nothing decoded. The directory is the one
    // TIFFOpen leaves current, which is the first.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(tiff.c_str(), "r"), TIFFClose);
    std::uint16_t fill_order = FILLORDER_MSB2LSB;
    // A file without a FillOrder tag counts as highest bit first, so its strips are kept
    // unchanged.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fill_order);
    const std::string bytes = ReadFile(tiff);
    std::vector<std::string> strips;
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
      std::string strip = bytes.substr(TIFFGetStrileOffset(tif.get(), s), TIFFGetStrileByteCount(tif.get(), s));
      // Reversing each byte makes a strip stored lowest bit first compare equal to the
      // highest-bit-first stream the PDF holds. For example, 0x0B (00001011) becomes 0xD0
      // (11010000) and 0x01 becomes 0x80.
      if (fill_order == FILLORDER_LSB2MSB) {
        for (char& c : strip) {
          unsigned char byte = static_cast<unsigned char>(c), reversed = 0;
          for (int bit = 0; bit < 8; ++bit) reversed = static_cast<unsigned char>(reversed | (((byte >> bit) & 1) << (7 - bit)));
          c = static_cast<char>(reversed);
        }
      }
      strips.push_back(strip);
    }
    return strips;
  }

  // Expects the PDF's page to look as the converter's own picture of that page, rendered
  // at the picture's size.
  void ExpectPageLooksAsThePicture(const std::string& pdf, int pdf_page, const std::string& tiff,
                                   int page, int tolerance) {
    // The converter counts pages from 0 while the PDF counts them from 1, so callers pass, for
    // example, page 1 together with PDF page 2.
    const Answer picture = Get(tiff, "&page=" + std::to_string(page));
    ASSERT_EQ(picture.status, 200) << picture.body;
    const Pixels expected = DecodePng(picture.body).pixels;
    // A one-band picture is rendered gray so that both pictures have the same number of bands to
    // compare.
    const Pixels rendered = RenderPdfPage(pdf, pdf_page, expected.width, expected.height, expected.bands == 1);
    const int difference = MaxDifferenceAmid(expected, rendered);
    // A negative result can only mean that the sizes differ, so the message prints both sizes.
    EXPECT_GE(difference, 0) << "sizes differ: " << expected.width << "x" << expected.height << " and "
                             << rendered.width << "x" << rendered.height;
    EXPECT_LE(difference, tolerance);
  }

  // Counts the documents PdfOf has written during one test, starting from 0.
  int documents_ = 0;
};

struct FaxCase {
  const char* name;
  const char* make;
};

// The cases vary compression, strip height, fill order and photometric. -r 1000 is more rows than
// the page's 294, so that case has one strip. tiffset writes TIFF tag 262 (Photometric) as 1.
const FaxCase kFaxCases[] = {
    {"G4 in strips of 64 rows", "tiffcp -c g4 -r 64 $IN/fax-source.tif $IN/case.tif"},
    {"G4 in one strip", "tiffcp -c g4 -r 1000 $IN/fax-source.tif $IN/case.tif"},
    {"G4 stored lowest bit first", "tiffcp -f lsb2msb -c g4 -r 64 $IN/fax-source.tif $IN/case.tif"},
    {"G3 two-dimensional with fill bits", "tiffcp -c g3:2d:fill -r 64 $IN/fax-source.tif $IN/case.tif"},
    {"G3 one-dimensional", "tiffcp -c g3:1d -r 64 $IN/fax-source.tif $IN/case.tif"},
    {"G4 min-is-black", "tiffcp -c g4 -r 64 $IN/fax-source.tif $IN/case.tif && tiffset -s 262 1 $IN/case.tif"},
};

TEST_F(Pdf, FaxStripsGoInAsStored) {
  // This makes fax-source.tif, which every case copies.
  Make(kFaxPage);
  for (const FaxCase& c : kFaxCases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = Make(c.make);
    const std::string pdf = PdfOf(tiff);
    const std::vector<std::string> strips = StoredStrips(tiff);
    const std::vector<ListedImage> images = PdfImages(pdf);
    // Each stored strip must become an image of its own, with no strips joined or split.
    ASSERT_EQ(images.size(), strips.size());
    for (const ListedImage& image : images) {
      EXPECT_EQ(image.encoding, "ccitt");
      EXPECT_EQ(image.width, 400);
    }
    // documents_ still holds the number PdfOf just used, so each case extracts its streams into a
    // folder of its own.
    EXPECT_EQ(PdfCcittStreams(pdf, dir_.Path("outside/ccitt" + std::to_string(documents_))), strips)
        << "the image streams are not the stored strips";
    // 400 x 294 pixels at 204 x 98 dpi.
    const PointSize size = PdfPageSize(pdf, 1);
    // 400 pixels at 204 dpi give 400 × 72 / 204 ≈ 141.18 pt, and 294 rows at 98 dpi give exactly
    // 216 pt.
    EXPECT_NEAR(size.width, 400 * 72.0 / 204, 0.01);
    EXPECT_NEAR(size.height, 294 * 72.0 / 98, 0.01);
    // Black and white pixels differ by 255, so a tolerance of 128 fails on any flipped pixel but
    // lets through grays that the rendering blends in.
    ExpectPageLooksAsThePicture(pdf, 1, tiff, 0, 128);
  }
}

TEST_F(Pdf, AFaxPageIsAsLargeAsItsResolutionSays) {
  // A full fax page: 1728 x 1078 pixels at 204 x 98 dpi, 8.47 x 11 inches.
  const std::string tiff = Make(
      "$IM -size 1728x1078 xc:white -fill black -draw 'rectangle 100,100 900,300' -monochrome "
      "-density 204x98 -units PixelsPerInch -compress group4 $IN/case.tif");
  // 1728 / 204 ≈ 8.47 inches and 1078 / 98 = 11 inches. Dividing the point sizes by 72 turns them
  // back into inches.
  const PointSize size = PdfPageSize(PdfOf(tiff), 1);
  EXPECT_NEAR(size.width / 72, 8.47, 0.01);
  EXPECT_NEAR(size.height / 72, 11.0, 0.01);
}

// One way of storing the colour page as JPEG: a trace name and the command that writes
// $IN/case.tif.
struct JpegCase {
  const char* name;
  const char* make;
  bool gray;
};

// -r 16 cuts the 90 rows into 6 strips (five of 16 rows, one of 10). -r 32 on the gray copy gives
// 3 strips, and the last case leaves the whole page in one strip.
const JpegCase kJpegCases[] = {
    {"YCbCr with tables", "tiffcp -c jpeg -r 16 $IN/colour-source.tif $IN/case.tif", false},
    {"RGB with tables", "tiffcp -c jpeg:r -r 16 $IN/colour-source.tif $IN/case.tif", false},
    {"gray", "$IM $IN/colour-source.tif -colorspace gray $IN/gray.tif && tiffcp -c jpeg -r 32 $IN/gray.tif $IN/case.tif",
     true},
    {"ImageMagick, one strip", "$IM $IN/colour-source.tif -compress jpeg $IN/case.tif", false},
};

TEST_F(Pdf, JpegStripsGoInWithTheirTables) {
  Make(kColourPage);
  for (const JpegCase& c : kJpegCases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = Make(c.make);
    const std::string pdf = PdfOf(tiff);
    const std::vector<ListedImage> images = PdfImages(pdf);
    // One JPEG image per stored strip shows that the strips went in one by one rather than as a
    // single re-encoded picture.
    ASSERT_EQ(images.size(), StoredStrips(tiff).size());
    for (const ListedImage& image : images) EXPECT_EQ(image.encoding, "jpeg");
    // pdftoppm and the converter each decode the JPEG data their own way.
    ExpectPageLooksAsThePicture(pdf, 1, tiff, 0, 12);
  }
}

// A page that does not go in as stored, together with the largest pixel difference its rendering
// may show.
struct DecodedCase {
  const char* name;
  const char* make;
  int tolerance;
};

// None of these pages is stored as fax or JPEG strips: LZW, 16-bit samples, PackBits, and JPEG in
// tiles rather than strips. The tiles need the widest tolerance because of JPEG's lossy decoding.
const DecodedCase kDecodedCases[] = {
    {"RGB, LZW", "tiffcp -c lzw $IN/colour-source.tif $IN/case.tif", 2},
    {"16-bit gray", "$IM $IN/colour-source.tif -colorspace gray -depth 16 $IN/case.tif", 2},
    {"bilevel, PackBits", "tiffcp -c packbits $IN/fax-source.tif $IN/case.tif", 2},
    {"RGB JPEG tiles", "tiffcp -c jpeg -t -w 64 -l 64 $IN/colour-source.tif $IN/case.tif", 10},
};

TEST_F(Pdf, OtherPagesAreDecodedAndDeflated) {
  // Both sources are made because the cases copy from one or the other.
  Make(kColourPage);
  Make(kFaxPage);
  for (const DecodedCase& c : kDecodedCases) {
    SCOPED_TRACE(c.name);
    const std::string tiff = Make(c.make);
    const std::string pdf = PdfOf(tiff);
    const std::vector<ListedImage> images = PdfImages(pdf);
    // Decoding gives one image for the whole page, whatever the page's own strip or tile layout
    // was.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "image");
    ExpectPageLooksAsThePicture(pdf, 1, tiff, 0, c.tolerance);
  }
}

TEST_F(Pdf, EveryOrientationTurnsThePage) {
  Make(kFaxPage);
  // fax.tif holds G4 strips of 64 rows. Every orientation copies it, and the colour source, to
  // case.tif and then sets TIFF tag 274 (Orientation) with tiffset.
  Make("tiffcp -c g4 -r 64 $IN/fax-source.tif $IN/fax.tif");
  Make(kColourPage);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    for (const char* stored : {"fax", "colour-source"}) {
      SCOPED_TRACE(stored);
      const std::string tiff = Make(std::string("tiffcp $IN/") + stored + ".tif $IN/case.tif && tiffset -s 274 " +
                                    std::to_string(orientation) + " $IN/case.tif");
      const std::string pdf = PdfOf(tiff);
      const bool fax = std::string(stored) == "fax";
      // The same tolerances apply as for unturned pages: 128 for the bilevel fax and 4 for the
      // colour drawing.
      ExpectPageLooksAsThePicture(pdf, 1, tiff, 0, fax ? 128 : 4);
      const PointSize size = PdfPageSize(pdf, 1);
      // The fax page measures 141.18 × 216 pt. The colour page, made with no density, is expected
      // at one point per pixel: 120 × 90.
      const double wide = fax ? 400 * 72.0 / 204 : 120, high = fax ? 294 * 72.0 / 98 : 90;
      // Orientations 5 to 8 swap width and height. For example, the fax at orientation 6 must
      // measure 216 × 141.18 pt.
      EXPECT_NEAR(size.width, orientation >= 5 ? high : wide, 0.01);
      EXPECT_NEAR(size.height, orientation >= 5 ? wide : high, 0.01);
    }
  }
}

TEST_F(Pdf, PagesOfAFileOneOrAll) {
  Make(kFaxPage);
  Make(kColourPage);
  // The file has three pages: fax, colour, fax. The converter numbers them 0 to 2.
  const std::string tiff = Make(
      "tiffcp $IN/fax-source.tif $IN/colour-source.tif $IN/fax-source.tif $IN/case.tif");
  const std::string all = PdfOf(tiff);
  EXPECT_EQ(PdfPageCount(all), 3);
  ExpectPageLooksAsThePicture(all, 2, tiff, 1, 2);
  // With page=1 only the colour page is sent, and it becomes the PDF's page 1.
  const std::string second = PdfOf(tiff, "&page=1");
  EXPECT_EQ(PdfPageCount(second), 1);
  ExpectPageLooksAsThePicture(second, 1, tiff, 1, 2);
  // Page 3 lies past the last page, 2, which gives 404. A page that is not a number gives 400.
  EXPECT_EQ(Request("/pdf", "filename=" + Escape(tiff) + "&page=3").answer.status, 404);
  EXPECT_EQ(Request("/pdf", "filename=" + Escape(tiff) + "&page=x").answer.status, 400);
}

TEST_F(Pdf, AnIdsPagesInTheListPagesOrder) {
  Make(kFaxPage);
  Make(kColourPage);
  // The id's files give 2 + 1 + 1 = 4 pages: two fax pages in _a, one LZW page in _b and the JPEG
  // in _c. The .txt file must add none.
  Make("tiffcp $IN/fax-source.tif $IN/fax-source.tif $IN/4711_a.tif");
  Make("tiffcp -c lzw $IN/colour-source.tif $IN/4711_b.tif");
  dir_.Write("images/4711_c.jpg", SmallJpeg());
  dir_.Write("images/4711_notes.txt", "not a picture");
  const Reply reply = Request("/pdf/4711");
  ASSERT_EQ(reply.answer.status, 200) << reply.answer.body;
  EXPECT_EQ(reply.outcome, "pdf");
  EXPECT_EQ(reply.answer.Header("Content-Disposition"), "attachment; filename=\"4711.pdf\"; filename*=UTF-8''4711.pdf");
  const std::string pdf = dir_.Path("outside/4711.pdf");
  WriteFile(pdf, reply.answer.body);
  std::string report;
  EXPECT_TRUE(QpdfAccepts(pdf, report)) << report;
  EXPECT_EQ(PdfPageCount(pdf), 4);
  // PDF page 3 is 4711_b's page, which holds only when the files come in the order a, b, c.
  ExpectPageLooksAsThePicture(pdf, 3, Image("4711_b.tif"), 0, 2);
  const std::vector<ListedImage> images = PdfImages(pdf);
  ASSERT_FALSE(images.empty());
  // The first page comes from _a and keeps its fax strips. The last image sits on page 4, so the
  // JPEG is the last page.
  EXPECT_EQ(images.front().encoding, "ccitt");
  EXPECT_EQ(images.back().page, 4);

  // Shown in the browser with "inline".
  EXPECT_EQ(Request("/pdf/4711", "inline").answer.Header("Content-Disposition"),
            "inline; filename=\"4711.pdf\"; filename*=UTF-8''4711.pdf");
}

TEST_F(Pdf, NamesAnyIdInItsDisposition) {
  const struct {
    std::string name;
    std::string disposition;
  } cases[] = {
      {"Akte M\xC3\xBCller", "attachment; filename=\"Akte M__ller.pdf\"; filename*=UTF-8''Akte%20M%C3%BCller.pdf"},
      {"a\"b%c;d", "attachment; filename=\"a_b_c;d.pdf\"; filename*=UTF-8''a%22b%25c%3Bd.pdf"},
      {"\xFF", "attachment; filename=\"_.pdf\"; filename*=UTF-8''%FF.pdf"},
  };
  // With false the disposition is "attachment". The quoted filename turns each non-ASCII byte,
  // each quote and each '%' into '_' and keeps ';'. filename* percent-encodes those same bytes, so
  // a two-byte UTF-8 letter becomes two underscores in one and two %XX in the other, and a lone
  // 0xFF byte still gets %FF.
  for (const auto& c : cases) EXPECT_EQ(converter::PdfDisposition(c.name, false), c.disposition) << c.name;
  dir_.Write("images/Akte M\xC3\xBCller.jpg", SmallJpeg());
  EXPECT_EQ(Request("/pdf/Akte M\xC3\xBCller").answer.Header("Content-Disposition"), cases[0].disposition);
}

TEST_F(Pdf, RevalidatesByTheFilesStamps) {
  dir_.Write("images/5000.jpg", SmallJpeg());
  const timeval stamp[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // utimes sets both access and modification time to the same fixed stamp, so the Last-Modified
  // header can be checked exactly.
  ASSERT_EQ(utimes(Image("5000.jpg").c_str(), stamp), 0);
  const Answer first = Request("/pdf/5000").answer;
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.Header("ETag");
  EXPECT_FALSE(etag.empty());
  // The header is that stamp written as an HTTP date.
  EXPECT_EQ(first.Header("Last-Modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
  // A matching If-None-Match gives 304 with an empty body and its own outcome word.
  const Reply again = Request("/pdf/5000", "", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  EXPECT_EQ(again.answer.status, 304);
  EXPECT_TRUE(again.answer.body.empty());
  EXPECT_EQ(again.outcome, "not-modified");
  // An If-Modified-Since equal to the file's stamp counts as not modified.
  EXPECT_EQ(Request("/pdf/5000", "", "8080", {{"HTTP_IF_MODIFIED_SINCE", "Sun, 13 Sep 2020 12:26:40 GMT"}})
                .answer.status,
            304);
  // A file added to the id changes the document.
  dir_.Write("images/5000_b.jpg", SmallJpeg());
  // The new file joins id 5000, so the old ETag no longer matches and the full document is sent
  // again.
  EXPECT_EQ(Request("/pdf/5000", "", "8080", {{"HTTP_IF_NONE_MATCH", etag}}).answer.status, 200);
}

TEST_F(Pdf, RefusalsSayWhy) {
  Make(kColourPage);
  // The file has three pages, one more than the limit configured next.
  Make("tiffcp -c lzw $IN/colour-source.tif $IN/colour-source.tif $IN/colour-source.tif $IN/6000.tif");
  // Configure replaces the whole configuration, so getsource has to be given again each time.
  Configure("getsource=" + Images() + "/\r\npdflimit=2\r\n");
  const struct {
    std::string path, query;
    int status;
    std::string outcome;
  } cases[] = {
      {"/pdf/6000", "", 413, "too-large"},  // three pages, pdflimit=2
      {"/pdf", "filename=" + Escape(Image("6000.tif")), 413, "too-large"},
      {"/pdf/7000", "", 404, "not-found"},
      {"/pdf/", "", 404, "not-found"},
      {"/pdf/a..b", "", 400, "bad-request"},
      {"/pdf", "filename=" + Escape(dir_.Path("outside/x.tif")), 403, "refused"},
      {"/pdf", "filename=" + Escape(Image("none.tif")), 404, "not-found"},
  };
  for (const auto& c : cases) {
    const Reply reply = Request(c.path, c.query);
    EXPECT_EQ(reply.answer.status, c.status) << c.path << "?" << c.query << ": " << reply.answer.body;
  }
  // Three pages under pdflimit=3 pass, so a document exactly at the limit is allowed.
  Configure("getsource=" + Images() + "/\r\npdflimit=3\r\n");
  EXPECT_EQ(Request("/pdf/6000").answer.status, 200);
  // Only GET is answered here; a POST to the same path gives 405.
  EXPECT_EQ(Call({.method = "POST", .path_info = "/pdf/6000", .variables = {{"SERVER_PORT", "8080"}}}).status, 405);
}

TEST_F(Pdf, DecodedPagesNeedRoomInTheDecodingBudget) {
  Make(kFaxPage);
  Make(kColourPage);
  Make("tiffcp $IN/fax-source.tif $IN/8000_fax.tif");
  Make("tiffcp -c lzw $IN/colour-source.tif $IN/8000_scan.tif");
  // A decoding budget of 0 leaves no room for any decoded page.
  Configure("getsource=" + Images() + "/\r\ndecodememory=0\r\n");
  // Fax strips pass through without a decoding; a decoded page finds no room.
  EXPECT_EQ(Request("/pdf", "filename=" + Escape(Image("8000_fax.tif"))).answer.status, 200);
  // The id also holds 8000_scan.tif, whose LZW page has to be decoded, and that refuses the whole
  // document.
  EXPECT_EQ(Request("/pdf/8000").answer.status, 413);
}

TEST_F(Pdf, OnPort443TheIdNeedsItsCodeOrAGrant) {
  dir_.Write("images/9000.jpg", SmallJpeg());
  dir_.Write("images/9001.jpg", SmallJpeg());
  // On port 443 an id without a security code is refused.
  EXPECT_EQ(Request("/pdf/9000", "", "443").answer.status, 403);
  // A valid code for a different id is refused too.
  EXPECT_EQ(Request("/pdf/9000", "Security=" + Escape(MakeSecurityCode("9001")), "443").answer.status, 403);
  const Answer coded = Request("/pdf/9000", "Security=" + Escape(MakeSecurityCode("9000")), "443").answer;
  ASSERT_EQ(coded.status, 200) << coded.body;
  // Answers on port 443 are marked private.
  EXPECT_EQ(coded.Header("Cache-Control"), "private, no-cache");
  // The code made a grant for the id: its cookie opens the PDF without a code.
  const std::string cookie = coded.Header("Set-Cookie");
  ASSERT_FALSE(cookie.empty());
  // The cookie's name=value pair is everything before the first ';', without its attributes.
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(Request("/pdf/9000", "", "443", {{"HTTP_COOKIE", pair}}).answer.status, 200);
  // The grant covers only the id whose code made it.
  EXPECT_EQ(Request("/pdf/9001", "", "443", {{"HTTP_COOKIE", pair}}).answer.status, 403);
  // A file by its name's code, as its picture.
  const std::string file = "filename=" + Escape(Image("9000.jpg"));
  // A file requested by its path needs the code of its file name, "9000.jpg", not the code of the
  // id.
  EXPECT_EQ(Request("/pdf", file, "443").answer.status, 403);
  EXPECT_EQ(Request("/pdf", file + "&Security=" + Escape(MakeSecurityCode("9000.jpg")), "443").answer.status, 200);
  // Other ports look at no code.
  EXPECT_EQ(Request("/pdf/9000").answer.Header("Cache-Control"), "no-cache");
}

}  // namespace
}  // namespace lumo::testing
