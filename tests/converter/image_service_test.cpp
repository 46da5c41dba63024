// The image service and the manifests through the converter's entry point: level 2
// requests checked by pixels against the stored page, the identifiers, the confinement,
// the code rule on port 443, caching and the page cache.
#include <sys/time.h>

#include <fstream>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "converter/access/grant_list.h"
#include "converter/pages/page_cache.h"
#include "converter/pages/pixel_pyramid.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/iiif_render.h"
#include "tests/converter/converter_fixture.h"
#include "tests/converter/reference_reader.h"
#include "tests/support/file_helpers.h"
#include "util/clock.h"
#include "util/datetime.h"

namespace lumo::testing {
namespace {

using Json = nlohmann::ordered_json;

// Drives the image service and the manifests end to end through the converter's Call entry point,
// with request variables set as a web server would set them. Answers are checked against pixels
// read from the stored files, against libvips's own encoders and against the JSON the service
// wrote. Identifiers come only from the lookup's redirect, so each test writes its files, calls
// Identify, and then requests images or documents under that identifier. Configure replaces the
// settings for every later request of the same test. kMount is the mount path, sent as the URL
// variable.
constexpr char kMount[] = "/scripts/pixconv.dll";
// The base of every absolute address on port 8080. On port 443 answers use https and the host
// without a port instead, as Identify checks.
constexpr char kBase[] = "http://viewer.example:8080/scripts/pixconv.dll";

// Helpers that fill in the variables each request needs and read identifiers from the lookup.
// Tests use Call directly only where the method or the variables must differ.
class ImageService : public Converter {
 protected:
  static Answer Request(const std::string& path, const std::string& query = "",
                        const std::string& port = "8080", std::map<std::string, std::string> more = {}) {
    // emplace leaves a key the caller already put in more, so a test can send its own HTTP_HOST,
    // as the revalidation test does with other.example. On port 443 the host carries no port,
    // matching the https addresses the service then writes.
    more.emplace("SERVER_PORT", port);
    more.emplace("HTTP_HOST", port == "443" ? "viewer.example" : "viewer.example:8080");
    more.emplace("URL", kMount);
    return Call({.path_info = path, .query = query, .variables = std::move(more)});
  }

  // The identifier of a page, through the lookup as the viewer's zoom reaches it.
  std::string Identify(const std::string& name, int page = 0, const std::string& port = "8080") {
    // The lookup takes the file's full path and page, plus, on port 443, the file name's code as
    // Security. It must answer 303 to .../iiif/3/<identifier>/info.json. The suffix is cut off and
    // the last segment is kept. These checks are EXPECTs, so a failed lookup still returns a
    // string, and the request made with it fails in turn.
    std::string query = "filename=" + Escape(Image(name)) + "&page=" + std::to_string(page);
    if (port == "443") query += "&Security=" + Escape(MakeSecurityCode(name));
    const Answer answer = Request("/iiif/3/lookup", query, port);
    EXPECT_EQ(answer.status, 303) << answer.body;
    std::string location = answer.Header("Location");
    const std::string base = port == "443" ? "https://viewer.example/scripts/pixconv.dll" : kBase;
    EXPECT_TRUE(location.starts_with(base + "/iiif/3/")) << location;
    EXPECT_TRUE(location.ends_with("/info.json")) << location;
    location.erase(location.size() - std::string("/info.json").size());
    return location.substr(location.rfind('/') + 1);
  }

  static Answer Get(const std::string& identifier, const std::string& request,
                    const std::string& port = "8080") {
    // Image requests go to /iiif/3/<identifier>/<region>/<size>/<rotation>/<quality>.<format> with
    // no query.
    return Request("/iiif/3/" + identifier + "/" + request, "", port);
  }
};

// The page's pixels cut, mirrored and turned as the request says, by plain loops.
Pixels Expected(const Pixels& page, int x, int y, int w, int h, bool mirror, int rotation) {
  Pixels out;
  // A quarter turn swaps the sides: a 100 x 50 cut turned by 90 comes out 50 x 100.
  const bool quarter = rotation == 90 || rotation == 270;
  out.width = quarter ? h : w;
  out.height = quarter ? w : h;
  out.bands = page.bands;
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      // Back through the turn (clockwise), then the mirror.
      int cx = ox, cy = oy;
      // Each output pixel is traced back to the cut. For 90 with h = 50, output (0, 0) reads cut
      // (0, 49), so the cut's bottom-left corner lands top left, as a clockwise turn puts it. The
      // mirror is undone after the turn because the request mirrors before it turns.
      if (rotation == 90) cx = oy, cy = h - 1 - ox;
      if (rotation == 180) cx = w - 1 - ox, cy = h - 1 - oy;
      if (rotation == 270) cx = w - 1 - oy, cy = ox;
      if (mirror) cx = w - 1 - cx;
      // Samples are pushed row by row with the bands of a pixel side by side, the layout the
      // decoded PNG samples are compared in.
      for (int b = 0; b < page.bands; ++b) out.samples.push_back(page.At(x + cx, y + cy, b));
    }
  }
  return out;
}

// The JPEG libvips's own saver makes of the pixels, at quality 85 and without metadata.
std::string JpegByLibvips(const Pixels& pixels) {
  // The image wraps the samples without copying them, so pixels must outlive it; it is released
  // below before returning.
  VipsImage* image = vips_image_new_from_memory(pixels.samples.data(), pixels.samples.size(),
                                                pixels.width, pixels.height, pixels.bands,
                                                VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  // Quality 85 with metadata stripped is what the service's JPEGs are compared against, byte for
  // byte. On failure the bytes are empty, and g_free takes the null buffer.
  const bool saved = image && vips_jpegsave_buffer(image, &buffer, &length, "Q", 85, "strip", TRUE,
                                                   nullptr) == 0;
  std::string bytes = saved ? std::string(static_cast<const char*>(buffer), length) : "";
  g_free(buffer);
  if (image) g_object_unref(image);
  return bytes;
}

// Page 0 is an 8-bit LZW gray gradient and page 1 a 24-bit colour checker. Both are read back by
// the reference reader, and every case is checked against those stored pixels.
TEST_F(ImageService, CutsMirrorsTurnsAndReducesThePagePixelForPixel) {
  WriteTiff(Image("g.tif"), {Page(300, 200, 8, kTiffLzw, TiffPattern::kGradient),
                             Page(90, 70, 24, kTiffNone, TiffPattern::kChecker)});
  const Pixels gray = ReadTiffDirectory(Image("g.tif"), 0);
  const Pixels colour = ReadTiffDirectory(Image("g.tif"), 1);
  struct Case {
    int page;
    const char* request;
    int x, y, w, h;
    bool mirror;
    int rotation;
  };
  // Cuts follow from the 300 x 200 page. "250,150,512,512" is clipped to 50 x 50. "square" takes x
  // = (300 - 200) / 2 = 50 with side 200. pct:50,50,50,50 gives 150,100,150,100.
  const Case cases[] = {
      {0, "full/max/0/default.png", 0, 0, 300, 200, false, 0},
      {0, "10,20,100,50/max/0/default.png", 10, 20, 100, 50, false, 0},
      {0, "10,20,100,50/100,50/90/default.png", 10, 20, 100, 50, false, 90},
      {0, "10,20,100,50/max/!0/default.png", 10, 20, 100, 50, true, 0},
      {0, "10,20,100,50/max/!180/gray.png", 10, 20, 100, 50, true, 180},
      {0, "250,150,512,512/max/270/default.png", 250, 150, 50, 50, false, 270},
      {0, "square/max/0/color.png", 50, 0, 200, 200, false, 0},
      {0, "pct:50,50,50,50/max/0/default.png", 150, 100, 150, 100, false, 0},
      {1, "5,6,40,30/max/90/default.png", 5, 6, 40, 30, false, 90},
      {1, "full/max/!270/color.png", 0, 0, 90, 70, true, 270},
      // JPEG: cut as it is, encoded without libvips; turned, by libvips. Either way the
      // bytes libvips's saver makes of the pixels asked for.
      {0, "full/max/0/default.jpg", 0, 0, 300, 200, false, 0},
      {0, "10,20,100,50/max/0/default.jpg", 10, 20, 100, 50, false, 0},
      {0, "10,20,100,50/max/!90/default.jpg", 10, 20, 100, 50, true, 90},
      {1, "5,6,40,30/max/0/color.jpg", 5, 6, 40, 30, false, 0},
      {1, "5,6,40,30/max/180/default.jpg", 5, 6, 40, 30, false, 180},
  };
  for (const Case& c : cases) {
    const Answer answer = Get(Identify("g.tif", c.page), c.request);
    ASSERT_EQ(answer.status, 200) << c.request << ": " << answer.body;
    const Pixels expected = Expected(c.page == 0 ? gray : colour, c.x, c.y, c.w, c.h, c.mirror, c.rotation);
    // JPEG is lossy, so it is checked by equal bytes against libvips's encoding of the expected
    // pixels, not by decoded samples.
    if (std::string_view(c.request).ends_with(".jpg")) {
      EXPECT_EQ(answer.Header("Content-Type"), "image/jpeg") << c.request;
      EXPECT_TRUE(answer.body == JpegByLibvips(expected)) << c.request << ": the bytes differ";
      continue;
    }
    EXPECT_EQ(answer.Header("Content-Type"), "image/png") << c.request;
    // PNG is lossless, so size and every sample must match the plain-loop result exactly.
    const DecodedPng png = DecodePng(answer.body);
    ASSERT_EQ(png.pixels.width, expected.width) << c.request;
    ASSERT_EQ(png.pixels.height, expected.height) << c.request;
    EXPECT_TRUE(png.pixels.samples == expected.samples) << c.request << ": pixels differ";
  }

  // Gray from colour as libvips makes it; bitonal: black below half, white from it.
  const Answer gray_of_colour = Get(Identify("g.tif", 1), "full/max/0/gray.png");
  // Gray from the colour page must have one band; its values follow libvips's conversion and are
  // not compared here.
  EXPECT_EQ(DecodePng(gray_of_colour.body).pixels.bands, 1);
  const DecodedPng bitonal = DecodePng(Get(Identify("g.tif"), "full/max/0/bitonal.png").body);
  // Bitonal PNGs have a bit depth of 1. Every 7th row and 11th column is checked against the gray
  // page thresholded at 128, so a gray of 127 must come out black and 128 white.
  EXPECT_EQ(bitonal.bit_depth, 1);
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 300; x += 11) {
      EXPECT_EQ(bitonal.pixels.At(x, y), gray.At(x, y) >= 128 ? 255 : 0) << x << "," << y;
    }
  }
}

TEST_F(ImageService, ScalesToExactlyTheSizeAsked) {
  // Odd sides make every scaling factor a fraction, so the rounding of the output sides is
  // checked.
  WriteTiff(Image("s.tif"), {Page(301, 199, 8, kTiffNone, TiffPattern::kGradient)});
  const Pixels page = ReadTiffDirectory(Image("s.tif"), 0);
  const std::string id = Identify("s.tif");
  struct Case {
    const char* request;
    int width, height;
  };
  // Sides round to the nearest pixel. "150," gives 199 × 150 / 301 ≈ 99.2 → 99, and ",50" gives
  // 301 × 50 / 199 ≈ 75.6 → 76. pct:10 gives 30.1 x 19.9 → 30 x 20, and "!64,64" scales by 64/301
  // to 64 x 42. Both sides given, as "1,1" on a 7 x 3 cut, distort. The 90-degree case swaps 33 x
  // 17 to 17 x 33.
  const Case cases[] = {{"full/150,/0/default.png", 150, 99},   {"full/,50/0/default.png", 76, 50},
                        {"full/pct:10/0/default.png", 30, 20},  {"full/!64,64/0/default.png", 64, 42},
                        {"0,0,150,99/^300,/0/default.png", 300, 198}, {"0,0,7,3/1,1/0/default.png", 1, 1},
                        {"full/33,17/90/default.png", 17, 33}};
  for (const Case& c : cases) {
    const Answer answer = Get(id, c.request);
    ASSERT_EQ(answer.status, 200) << c.request << ": " << answer.body;
    const DecodedPng png = DecodePng(answer.body);
    EXPECT_EQ(png.pixels.width, c.width) << c.request;
    EXPECT_EQ(png.pixels.height, c.height) << c.request;
  }
  // A ramp stays a ramp: the half-size picture near the page's mean there, on average
  // (the ramp wraps from white to black, where the scaling kernel rings, and libvips's
  // box shrink and Lanczos place their pixels a fraction of a pixel apart).
  const DecodedPng half = DecodePng(Get(id, "full/150,/0/default.png").body);
  // Each half-size pixel (x, y) is compared with the mean of two diagonal pixels of the 2 x 2
  // block at (2x, 2y). Starting at 1 and stepping by 9 and 13 keeps clear of the borders.
  double error = 0;
  int samples = 0;
  for (int y = 1; y < 98; y += 9) {
    for (int x = 1; x < 149; x += 13, ++samples) {
      const int mean = (page.At(2 * x, 2 * y) + page.At(2 * x + 1, 2 * y + 1)) / 2;
      error += std::abs(half.pixels.At(x, y) - mean);
    }
  }
  // The bound is on the average absolute error, not on each pixel, for the reasons in the comment
  // above.
  EXPECT_LT(error / samples, 2.5);
  // One pixel short of the size asked (a viewer's edge tile): the last column and row
  // repeated, every other pixel as it is; as JPEG, the bytes libvips's saver makes of
  // that, gray and colour.
  WriteTiff(Image("c.tif"), {Page(90, 70, 24, kTiffNone, TiffPattern::kGradient)});
  // A 90 x 70 colour page beside the 301 x 199 gray one; each pair below holds a file and a
  // pointer to its stored pixels.
  const Pixels colour = ReadTiffDirectory(Image("c.tif"), 0);
  for (const auto& [file, source] : {std::pair{"s.tif", &page}, std::pair{"c.tif", &colour}}) {
    const std::string short_by_one = Identify(file);
    // Scaling the 80 x 65 cut up by one pixel each way must not resample. Output column 80 repeats
    // column 79 and row 65 repeats row 64, as std::min(x, 79) and std::min(y, 64) say. Every band
    // of every pixel must match.
    const DecodedPng padded = DecodePng(Get(short_by_one, "0,0,80,65/^81,66/0/default.png").body);
    ASSERT_EQ(padded.pixels.width, 81) << file;
    ASSERT_EQ(padded.pixels.height, 66) << file;
    int differing = 0;
    for (int y = 0; y < 66; ++y) {
      for (int x = 0; x < 81; ++x) {
        for (int b = 0; b < source->bands; ++b) {
          differing += padded.pixels.At(x, y, b) != source->At(std::min(x, 79), std::min(y, 64), b);
        }
      }
    }
    EXPECT_EQ(differing, 0) << file;
    // The JPEG of the same request must equal libvips's encoding of the padded pixels just
    // decoded.
    EXPECT_TRUE(Get(short_by_one, "0,0,80,65/^81,66/0/default.jpg").body == JpegByLibvips(padded.pixels))
        << file << ": the bytes differ";
  }
  // JPEG and WebP come out decodable at the size asked.
  for (const char* format : {"jpg", "webp"}) {
    const Answer answer = Get(id, std::string("full/100,/0/default.") + format);
    ASSERT_EQ(answer.status, 200) << format;
    // An empty option string lets libvips tell the format from the bytes, so a null image means
    // the body is not a decodable picture.
    VipsImage* image = vips_image_new_from_buffer(answer.body.data(), answer.body.size(), "", nullptr);
    ASSERT_NE(image, nullptr) << format;
    EXPECT_EQ(image->Xsize, 100) << format;
    g_object_unref(image);
  }
}


TEST_F(ImageService, InfoDescribesThePageAsShown) {
  TiffOptions fax;
  fax.x_resolution = 204;
  fax.y_resolution = 98;
  // A fax page with non-square pixels: 1100 rows at 98 dpi shown at 204 dpi become 1100 × 204 / 98
  // ≈ 2289.8 → 2290 rows, and the width stays 1728. The description and the full picture both use
  // that square-pixel size.
  WriteTiff(Image("fax.tif"), {Page(1728, 1100, 1, kTiffNone, TiffPattern::kStripes)}, fax);
  const std::string id = Identify("fax.tif");
  const Answer info = Request("/iiif/3/" + id + "/info.json");
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_EQ(info.Header("Content-Type"), "application/json");
  // Scale factors double until the page fits one 512 tile. At 4 the page is 432 x 573, still
  // taller than 512, so 8 is listed. Sizes round up: 2290 / 8 = 286.25 → 287 and 2290 / 4 = 572.5
  // → 573.
  for (const std::string& part :
       {std::string("\"@context\":\"http://iiif.io/api/image/3/context.json\""),
        "\"id\":\"" + std::string(kBase) + "/iiif/3/" + id + "\"", std::string("\"type\":\"ImageService3\""),
        std::string("\"protocol\":\"http://iiif.io/api/image\""), std::string("\"profile\":\"level0\""),
        // 1100 rows at 98 dpi shown at 204 dpi.
        std::string("\"width\":1728,\"height\":2290"),
        std::string("\"tiles\":[{\"width\":512,\"height\":512,\"scaleFactors\":[1,2,4,8]}]"),
        // One size for each scale factor but the first.
        std::string("\"sizes\":[{\"width\":216,\"height\":287},{\"width\":432,\"height\":573},"
                    "{\"width\":864,\"height\":1145}]"),
        std::string("\"extraQualities\":[\"gray\",\"bitonal\"]")}) {
    EXPECT_NE(info.body.find(part), std::string::npos) << part << "\n" << info.body;
  }
  // With ld+json accepted, the type becomes ld+json with the image context as profile.
  const Answer ld = Request("/iiif/3/" + id + "/info.json", "", "8080",
                            {{"HTTP_ACCEPT", "application/ld+json, */*"}});
  EXPECT_EQ(ld.Header("Content-Type"),
            "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"");
  // The base address leads to the description.
  const Answer base = Request("/iiif/3/" + id);
  // A bare identifier, with nothing after it, redirects to its info.json.
  EXPECT_EQ(base.status, 303);
  EXPECT_EQ(base.Header("Location"), std::string(kBase) + "/iiif/3/" + id + "/info.json");
  // The picture at full size has the square-pixel size, and a canonical link.
  const Answer full = Get(id, "full/max/0/default.png");
  // The full-size PNG must have the 2290 rows the description claims. The Link header's canonical
  // address is absolute, on the same base as the id.
  EXPECT_EQ(DecodePng(full.body).pixels.height, 2290);
  EXPECT_EQ(full.Header("Link"),
            "<" + std::string(kBase) + "/iiif/3/" + id + "/full/max/0/default.png>;rel=\"canonical\"");
}

TEST_F(ImageService, RefusalsSayWhy) {
  WriteTiff(Image("r.tif"), {Page(100, 80, 8, kTiffNone, TiffPattern::kGradient)});
  WriteTiff(dir_.Path("outside/secret.tif"), {Page(10, 10, 8, kTiffNone, TiffPattern::kGradient)});
  // A link inside the image folder points at a file outside it, and a text file sits among the
  // images.
  std::filesystem::create_symlink(dir_.Path("outside/secret.tif"), Image("link.tif"));
  dir_.Write("images/notes.txt", "not a picture");
  const std::string id = Identify("r.tif");
  // link_id is written by hand in the identifier's form, the hex of "0/link.tif" plus page ".0".
  // The service must find that it leads out of root 0 and answer 403.
  const std::string link_id = id.substr(0, 0) + [] {
    std::string out;
    for (unsigned char c : BytesOf("0/link.tif")) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out + ".0";
  }();
  struct Case {
    std::string path;
    int status;
  };
  // id ends in ".0", page 0 of a one-page file, so replacing its last character with "1" names a
  // page past the end. Here the limits are the page's own 100 x 80, as the level-2 info later
  // shows with maxWidth equal to the width. So "^max" answers, and "^101," is refused.
  const Case cases[] = {
      {"/iiif/3/" + id + "/full/max/0/default.tif", 400},
      {"/iiif/3/" + id + "/0,0,0,0/max/0/default.jpg", 400},
      {"/iiif/3/" + id + "/full/max/33/default.jpg", 400},
      {"/iiif/3/" + id + "/full/max/0", 400},
      {"/iiif/3/" + id + "/full/^max/0/default.png", 200},  // the page's own size
      {"/iiif/3/" + id + "/0,0,1,1/^max/0/default.png", 200},
      {"/iiif/3/" + id + "/full/^101,/0/default.png", 400},  // past the page's width
      {"/iiif/3/" + id + "/info.xml", 400},
      {"/iiif/3/nothex.0/info.json", 404},
      {"/iiif/3/" + id.substr(0, id.size() - 1) + "1/info.json", 404},  // past the last page
      {"/iiif/3/" + link_id + "/info.json", 403},                          // a link out of the root
      {"/iiif/3/lookup", 400},
      {"/iiif/elsewhere", 404},
      // An identifier holds no "/": one that seems to is no image.
      {"/iiif/3/" + id + "/x/info.json", 404},
      {"/iiif/3/ab/" + id + "/info.json", 404},
      {"/iiif/3/ab/" + id + "/full/max/0/default.png", 404},
      {"/iiif/3/" + id + "/full/max/0/default.png/x", 404},
  };
  for (const Case& c : cases) {
    const Answer answer = Request(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
  }
  // The lookup leads only to a page that is there.
  struct Lookup {
    std::string file, page;
    int status;
  } lookups[] = {{"r.tif", "0", 303}, {"r.tif", "1", 404}, {"notes.txt", "0", 415}, {"gone.tif", "0", 404}};
  // A file that is there but not a picture answers 415, and a missing file or page 404.
  for (const Lookup& l : lookups) {
    const Answer answer = Request("/iiif/3/lookup", "filename=" + Escape(Image(l.file)) + "&page=" + l.page);
    EXPECT_EQ(answer.status, l.status) << l.file << " page " << l.page << ": " << answer.body;
  }
  // The JSON documents answer failures as JSON; images as text.
  for (const std::string& path : {std::string("/iiif/3/nothex.0/info.json"), std::string("/iiif/3/nothex.0"),
                                  "/iiif/3/" + link_id + "/info.json", std::string("/iiif/manifest/999"),
                                  std::string("/iiif/manifest/47*"), std::string("/iiif/3/lookup")}) {
    // Failures of the JSON routes are JSON themselves: a status member equal to the HTTP status,
    // and a non-empty error. Image failures below are plain text.
    const Answer answer = Request(path);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << path;
    const Json failure = Json::parse(answer.body);
    EXPECT_EQ(failure.at("status"), answer.status) << path;
    EXPECT_FALSE(failure.at("error").get<std::string>().empty()) << path;
  }
  // A rotation of 33 is refused as text/plain, the type image routes fail with.
  EXPECT_TRUE(Request("/iiif/3/" + id + "/full/max/33/default.jpg").Header("Content-Type").starts_with("text/plain"));
  const std::string notes_id = [] {
    std::string out;
    for (unsigned char c : BytesOf("0/notes.txt")) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out + ".0";
  }();
  EXPECT_EQ(Request("/iiif/3/" + notes_id + "/info.json").status, 415);
  // Only reading methods are served; a POST to info.json answers 405.
  const Answer post = Call({.method = "POST", .path_info = "/iiif/3/" + id + "/info.json",
                            .variables = {{"SERVER_PORT", "8080"}}});
  EXPECT_EQ(post.status, 405);
}

TEST_F(ImageService, OnPort443TheIdentifierCarriesAValidCode) {
  WriteTiff(Image("c.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  // A coded lookup on port 443 gives an identifier carrying the code. The info's id is the https
  // address of that identifier.
  const std::string coded = Identify("c.tif", 0, "443");
  const Answer info = Request("/iiif/3/" + coded + "/info.json", "", "443");
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_NE(info.body.find("\"id\":\"https://viewer.example/scripts/pixconv.dll/iiif/3/" + coded + "\""),
            std::string::npos);
  const Answer tile = Get(coded, "full/max/0/default.png", "443");
  EXPECT_EQ(tile.status, 200);
  // Where codes apply only the client that holds one may keep a tile; elsewhere any cache.
  EXPECT_EQ(tile.Header("Cache-Control"), "private, max-age=86400");
  // Where codes apply, Cache-Control lets only the client that holds one keep a tile; on port 8080
  // any cache may.
  EXPECT_EQ(Get(Identify("c.tif"), "full/max/0/default.png").Header("Cache-Control"), "public, max-age=86400");

  const std::string plain = Identify("c.tif");
  EXPECT_EQ(Get(plain, "full/max/0/default.png", "443").status, 403);
  // The plain identifier is parsed and given codes that must fail, one made for an earlier time
  // and one made for another file name. Formatting it again keeps the root, path and page.
  std::optional<converter::PageIdentifier> stale = converter::ParsePageIdentifier(plain);
  stale->code = MakeSecurityCodeAt("c.tif", Now() - 1.0 / 48);
  EXPECT_EQ(Get(converter::FormatPageIdentifier(*stale), "full/max/0/default.png", "443").status, 403);
  stale->code = MakeSecurityCode("other.tif");
  EXPECT_EQ(Get(converter::FormatPageIdentifier(*stale), "full/max/0/default.png", "443").status, 403);
  // The lookup wants the link's code.
  EXPECT_EQ(Request("/iiif/3/lookup", "filename=" + Escape(Image("c.tif")), "443").status, 403);
}

// The grant cookie's "name=value" of a Set-Cookie header.
std::string CookieOf(const Answer& answer) {
  // Everything before the first ';' of the Set-Cookie header. With no header, find gives npos, and
  // substr returns the empty string.
  const std::string set = answer.Header("Set-Cookie");
  return set.substr(0, set.find(';'));
}

TEST_F(ImageService, OnPort443AValidCodeMakesAGrantThatStandsInForCodes) {
  WriteTiff(Image("c.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  WriteTiff(Image("d.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  const std::string plain = Identify("c.tif");
  const std::string lookup = "filename=" + Escape(Image("c.tif")) + "&page=0&Security=";
  // The first coded lookup on 443 sets a grant cookie for the mount path only, sent over https
  // only, hidden from scripts, and lasting 28800 seconds.
  const Answer first = Request("/iiif/3/lookup", lookup + Escape(MakeSecurityCode("c.tif")), "443");
  ASSERT_EQ(first.status, 303);
  EXPECT_EQ(first.Header("Set-Cookie").substr(CookieOf(first).size()),
            "; Path=/scripts/pixconv.dll; HttpOnly; Secure; SameSite=Lax; Max-Age=28800");
  // The grant is placed between two other cookies, so it must be found by name among several.
  auto with = [](const std::string& cookie) {
    return std::map<std::string, std::string>{{"HTTP_COOKIE", "a=b; " + cookie + "; c=d"}};
  };
  const std::string cookie = CookieOf(first);
  ASSERT_TRUE(cookie.starts_with("lumogrant_")) << cookie;

  // The grant stands in for a code: no new cookie, and the addresses carry no code.
  const Answer tile = Request("/iiif/3/" + plain + "/full/max/0/default.png", "", "443", with(cookie));
  // A plain identifier with the grant is served, and the answer sets no further cookie.
  EXPECT_EQ(tile.status, 200);
  EXPECT_EQ(tile.Header("Set-Cookie"), "");
  // A stale code alone would be refused. With the grant, the lookup still redirects, and to the
  // plain identifier, without a code.
  const std::string stale = Escape(MakeSecurityCodeAt("c.tif", Now() - 1.0 / 48));
  const Answer relooked = Request("/iiif/3/lookup", lookup + stale, "443", with(cookie));
  EXPECT_EQ(relooked.Header("Location"), "https://viewer.example/scripts/pixconv.dll/iiif/3/" + plain + "/info.json");
  // With the grant held, a coded identifier is still read as given.
  const std::string coded = Identify("c.tif", 0, "443");
  const Answer info = Request("/iiif/3/" + coded + "/info.json", "", "443", with(cookie));
  ASSERT_EQ(info.status, 200);
  const Json described = Json::parse(info.body);
  // Its id is where it was read, code and all: viewers take another id for another image.
  EXPECT_EQ(described["id"], "https://viewer.example/scripts/pixconv.dll/iiif/3/" + coded);
  // The description also lists the auth context and, as its first service, a probe at
  // /iiif/auth/probe/<identifier>.
  EXPECT_EQ(described["@context"], Json::array({"http://iiif.io/api/auth/2/context.json",
                                                "http://iiif.io/api/image/3/context.json"}));
  EXPECT_EQ(described["service"][0]["id"],
            "https://viewer.example/scripts/pixconv.dll/iiif/auth/probe/" + coded);

  // Not for another file, not for the id (a shorter name), not forged, not on expiry.
  EXPECT_EQ(Request("/iiif/3/" + Identify("d.tif") + "/full/max/0/default.png", "", "443", with(cookie)).status, 403);
  // The grant covers c.tif only: another file's page and the manifest of the id "c" are refused.
  EXPECT_EQ(Request("/iiif/manifest/c", "", "443", with(cookie)).status, 403);
  std::string forged = cookie;
  // The cookie value changes in one character, between A and B, and must no longer be honoured.
  forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Request("/iiif/3/" + plain + "/full/max/0/default.png", "", "443", with(forged)).status, 403);
  {
    // FakeClock moves the wall clock one second past the cookie's 28800-second life for this block
    // only. The tile is then refused, while the probe still answers 200 and reports 401 in its
    // body. Once the block ends, the same cookie probes as 200 again.
    FakeClock later(WallClockNs() + 28801ll * 1'000'000'000);
    EXPECT_EQ(Request("/iiif/3/" + plain + "/full/max/0/default.png", "", "443", with(cookie)).status, 403);
    const Answer probe = Request("/iiif/auth/probe/" + plain, "", "443", with(cookie));
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(Json::parse(probe.body)["status"], 401);
  }
  EXPECT_EQ(Json::parse(Request("/iiif/auth/probe/" + plain, "", "443", with(cookie)).body)["status"], 200);

  // The id's manifest with its code grants the id, in a cookie of its own; read with the
  // grant, no address in it carries a code.
  const Answer manifest = Request("/iiif/manifest/c", "Security=" + Escape(MakeSecurityCode("c")), "443", with(cookie));
  // The manifest's code is for the id, so the manifest sets a second cookie whose first 26
  // characters differ from the file grant's.
  ASSERT_EQ(manifest.status, 200);
  EXPECT_NE(CookieOf(manifest).substr(0, 26), cookie.substr(0, 26));
  // With both cookies, the manifest is served without a code, and no address in it carries
  // Security. Its image services use the plain identifier.
  const std::string both = cookie + "; " + CookieOf(manifest);
  const Answer granted = Request("/iiif/manifest/c", "", "443", with(both));
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_EQ(granted.body.find("Security"), std::string::npos);
  EXPECT_NE(granted.body.find("/iiif/3/" + plain + "\""), std::string::npos);
  // The id's grant still does not open a file outside that id.
  EXPECT_EQ(Request("/iiif/3/" + Identify("d.tif") + "/full/max/0/default.png", "", "443", with(both)).status, 403);

  // No grants where codes do not apply, nor with grantlifetime=0.
  EXPECT_EQ(Request("/iiif/3/lookup", lookup + Escape(MakeSecurityCode("c.tif"))).Header("Set-Cookie"), "");
  // Where codes do not apply, a coded lookup sets no cookie. With grantlifetime=0, a coded lookup
  // on 443 still redirects but sets none, and the grant held from before is refused.
  Configure("getsource=" + Images() + "/\r\ngrantlifetime=0\r\n");
  const Answer off = Request("/iiif/3/lookup", lookup + Escape(MakeSecurityCode("c.tif")), "443");
  EXPECT_EQ(off.status, 303);
  EXPECT_EQ(off.Header("Set-Cookie"), "");
  EXPECT_EQ(Request("/iiif/3/" + plain + "/full/max/0/default.png", "", "443", with(cookie)).status, 403);
}

TEST_F(ImageService, EachGrantIsACookieOfItsOwnAndTheOldestGoBeyondTwenty) {
  // The test writes its own 32-byte secret and names it in the settings, so FormatGrants with the
  // same key makes cookies the service takes as its own.
  const std::string key(32, 'k');
  const std::string secret = Images() + "/../grant.secret";
  { std::ofstream(secret) << key; }
  Configure("getsource=" + Images() + "/\r\ngrantsecretfile=" + secret + "\r\n");
  WriteTiff(Image("c.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  const std::int64_t now = WallClockNs() / 1'000'000'000;
  std::string held;
  // Twenty held grants, lumogrant_x0 to x19, for other ids, expiring 100 + i seconds from now, so
  // x0 expires first.
  for (int i = 0; i < 20; ++i) {
    const std::string value = converter::FormatGrants({{"id" + std::to_string(i), now + 100 + i}}, key,
                                                      converter::GrantUse::kCookie);
    held += "lumogrant_x" + std::to_string(i) + "=" + value + "; ";
  }
  const Answer answer = Request("/iiif/3/" + Identify("c.tif", 0, "443") + "/full/max/0/default.png",
                                "", "443", {{"HTTP_COOKIE", held}});
  ASSERT_EQ(answer.status, 200);
  // The new grant, and the oldest of the twenty held removed.
  std::vector<std::string> set;
  // Set-Cookie lines are cut from the raw header block. 12 is the length of "Set-Cookie: ", and
  // each value ends at the next CRLF.
  for (size_t at = answer.headers.find("Set-Cookie: "); at != std::string::npos;
       at = answer.headers.find("Set-Cookie: ", at + 1)) {
    set.push_back(answer.headers.substr(at + 12, answer.headers.find("\r\n", at) - at - 12));
  }
  ASSERT_EQ(set.size(), 2u) << answer.headers;
  EXPECT_TRUE(set[0].starts_with("lumogrant_") && set[0].find("Max-Age=28800") != std::string::npos);
  // The oldest held grant is cleared with an empty value and Max-Age=0 when the new one is added.
  EXPECT_EQ(set[1], "lumogrant_x0=; Path=/scripts/pixconv.dll; HttpOnly; Secure; SameSite=Lax; Max-Age=0");
  // Answers made side by side each set their own cookie: none overwrites another's.
  WriteTiff(Image("d.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  // Answers made side by side must each set a cookie of their own, with a name other than the
  // first grant's, so that neither overwrites the other.
  const Answer other = Get(Identify("d.tif", 0, "443"), "full/max/0/default.png", "443");
  EXPECT_NE(CookieOf(other).substr(0, 26), set[0].substr(0, 26));
}

TEST_F(ImageService, ConditionalRequestsAndChangedFiles) {
  WriteTiff(Image("e.tif"), {Page(64, 48, 8, kTiffNone, TiffPattern::kGradient)});
  // Aged, so that the decoded page is kept.
  const struct timeval old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // The file's times are set far back. The page cache test below shows that a file changed too
  // recently is decoded but not kept.
  ASSERT_EQ(utimes(Image("e.tif").c_str(), old), 0);
  const std::string id = Identify("e.tif");
  const Answer first = Get(id, "full/max/0/default.png");
  const std::string etag = first.Header("ETag");
  ASSERT_FALSE(etag.empty());
  // A full image, a region and a tile each revalidate with their own tag.
  for (const char* image : {"full/max/0/default.png", "8,4,20,10/max/0/default.png",
                            "0,0,32,32/16,/0/default.jpg"}) {
    // A full image, a region and a tile each get their own tag, and an If-None-Match with that tag
    // answers 304.
    const std::string tag = Get(id, image).Header("ETag");
    EXPECT_EQ(Request("/iiif/3/" + id + "/" + image, "", "8080", {{"HTTP_IF_NONE_MATCH", tag}}).status,
              304) << image << " " << tag;
  }
  // The same page turned is another picture with another tag.
  EXPECT_NE(Get(id, "full/max/90/default.png").Header("ETag"), etag);

  // Rewritten with the same size and the same old time: a new state, new pixels.
  WriteTiff(Image("e.tif"), {Page(64, 48, 8, kTiffNone, TiffPattern::kChecker)});
  // The rewrite and utimes leave the size and modification time as they were. The service must
  // still see a new file state, as through the change time, which utimes cannot set back, and
  // answer new pixels under a new tag.
  ASSERT_EQ(utimes(Image("e.tif").c_str(), old), 0);
  const Answer second = Get(id, "full/max/0/default.png");
  EXPECT_TRUE(DecodePng(second.body).pixels.samples == ReadTiffDirectory(Image("e.tif"), 0).samples);
  EXPECT_NE(second.Header("ETag"), etag);
}

TEST_F(ImageService, ManifestListsEveryPageAsTheListPageFindsTheFiles) {
  WriteTiff(Image("4711.tif"), {Page(300, 200, 8, kTiffNone, TiffPattern::kGradient),
                                Page(100, 400, 1, kTiffNone, TiffPattern::kStripes)});
  // Id 4711 takes 4711.tif and 4711b.jpg but not 4712.tif. The text file gets no canvas yet counts
  // toward manifestlimit; the folder counts for neither.
  dir_.Write("images/4711b.jpg", SmallJpeg());
  dir_.Write("images/4711.txt", "not a picture");
  std::filesystem::create_directories(Image("4711dir"));
  WriteTiff(Image("4712.tif"), {Page(10, 10, 8, kTiffNone, TiffPattern::kGradient)});

  const Answer manifest = Request(std::string("/iiif/manifest/4711"));
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  const std::string& body = manifest.body;
  EXPECT_NE(body.find("\"id\":\"" + std::string(kBase) + "/iiif/manifest/4711\""), std::string::npos);
  // In the list page's order, each page with its own size; the JPEG as one canvas.
  std::vector<std::tuple<std::string, int, int>> canvases;
  const Json parsed = Json::parse(body);
  for (const Json& canvas : parsed.at("items")) {
    canvases.emplace_back(canvas.at("label").at("none").at(0), canvas.at("width"), canvas.at("height"));
  }
  EXPECT_EQ(canvases, (std::vector<std::tuple<std::string, int, int>>{
                          {"4711.tif, page 1", 300, 200}, {"4711.tif, page 2", 100, 400}, {"4711b.jpg", 32, 24}}));
  EXPECT_EQ(body.find("4711.txt"), std::string::npos);
  EXPECT_EQ(body.find("4712"), std::string::npos);
  // Every service named there answers.
  EXPECT_NE(body.find("\"id\":\"" + std::string(kBase) + "/iiif/3/" + Identify("4711.tif", 1) + "\""),
            std::string::npos);

  // An empty id and an unknown one are 404; "..", "*" and "?" are refused as 400.
  EXPECT_EQ(Request("/iiif/manifest/").status, 404);
  EXPECT_EQ(Request("/iiif/manifest/999").status, 404);
  EXPECT_EQ(Request("/iiif/manifest/..").status, 400);
  EXPECT_EQ(Request("/iiif/manifest/47*").status, 400) << "a wildcard would list other ids";
  EXPECT_EQ(Request("/iiif/manifest/471?").status, 400);
  // Three files (the text file counts; the folder does not) against a limit of two.
  Configure("getsource=" + Images() + "/\r\nmanifestlimit=2\r\n");
  // Three files against a limit of two answer 413, and a limit of three lets the manifest through.
  EXPECT_EQ(Request("/iiif/manifest/4711").status, 413);
  Configure("getsource=" + Images() + "/\r\nmanifestlimit=3\r\n");
  EXPECT_EQ(Request("/iiif/manifest/4711").status, 200);
  Configure("getsource=" + Images() + "/\r\n");
  // On port 443 the manifest needs the id's code; with it, its image services carry coded
  // identifiers.
  EXPECT_EQ(Request("/iiif/manifest/4711", "", "443").status, 403);
  const Answer coded = Request("/iiif/manifest/4711", "Security=" + Escape(MakeSecurityCode("4711")), "443");
  ASSERT_EQ(coded.status, 200) << coded.body;
  EXPECT_NE(coded.body.find("/iiif/3/" + Identify("4711.tif", 0, "443").substr(0, 10)), std::string::npos);
}

// Other origins read the service only as corsorigins allows: without it no answer carries
// a CORS header and info.json claims level 0; "*" opens it to every origin; a list, to the
// origins named, each answer varying by Origin. Preflights are answered once it is set.
TEST_F(ImageService, CrossOriginReadsOnlyWhereTheSettingsAllow) {
  // Each case sets corsorigins, then checks one GET of info.json, one manifest and one OPTIONS
  // preflight from the same origin.
  WriteTiff(Image("c.tif"), {Page(40, 30, 8, kTiffNone, TiffPattern::kGradient)});
  const std::string id = Identify("c.tif");
  const std::string info = "/iiif/3/" + id + "/info.json";
  const std::string a = "https://a.example", b = "https://b.example:8443";
  // Without the setting a preflight gets 405; with it, 204. Allow-Methods, and Allow-Headers
  // echoing the requested header, come only for an allowed origin, which the last case, origin b
  // against a list naming a, lacks. A list adds Origin to Vary, "*" does not, and info.json claims
  // level2 once the setting is present.
  struct Case {
    std::string setting, origin;
    std::string allow_origin, vary, profile;
    int preflight;
    std::string allow_methods;
  } cases[] = {
      {"", a, "", "Accept, Accept-Encoding", "level0", 405, ""},
      {"*", a, "*", "Accept, Accept-Encoding", "level2", 204, "GET, HEAD"},
      {a + ", " + b, b, b, "Accept, Accept-Encoding, Origin", "level2", 204, "GET, HEAD"},
      {a, b, "", "Accept, Accept-Encoding, Origin", "level2", 204, ""},
  };
  for (const Case& c : cases) {
    Configure("getsource=" + Images() + "/\r\ncorsorigins=" + c.setting + "\r\n");
    const Answer got = Request(info, "", "8080", {{"HTTP_ORIGIN", c.origin}});
    ASSERT_EQ(got.status, 200) << c.setting;
    EXPECT_EQ(got.Header("Access-Control-Allow-Origin"), c.allow_origin) << c.setting;
    EXPECT_EQ(got.Header("Vary"), c.vary) << c.setting;
    EXPECT_EQ(Json::parse(got.body).at("profile"), c.profile) << c.setting;
    const Answer manifest = Request("/iiif/manifest/c", "", "8080", {{"HTTP_ORIGIN", c.origin}});
    EXPECT_EQ(manifest.Header("Access-Control-Allow-Origin"), c.allow_origin) << c.setting;
    // Call is used directly because Request cannot set the method.
    const Answer preflight =
        Call({.method = "OPTIONS", .path_info = info,
              .variables = {{"HTTP_ORIGIN", c.origin}, {"HTTP_HOST", "viewer.example:8080"},
                            {"HTTP_ACCESS_CONTROL_REQUEST_HEADERS", "if-none-match"}}});
    EXPECT_EQ(preflight.status, c.preflight) << c.setting;
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Methods"), c.allow_methods) << c.setting;
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers"),
              c.allow_methods.empty() ? "" : "if-none-match") << c.setting;
  }
}

// The documents as a IIIF parser reads them: each object's members in their order, and
// the values that name the page, its sizes and its service.
TEST_F(ImageService, DocumentsHoldTheirMembersInOrder) {
  // A 700 x 300 page. Its scale factors stop at 2, where 350 x 150 first fits one 512 tile, so
  // info lists that one size. Tiles are 512 wide but only 300 high, the page's own height.
  WriteTiff(Image("4720.tif"), {Page(700, 300, 8, kTiffNone, TiffPattern::kGradient)});
  const std::string id = Identify("4720.tif");
  const Json manifest = Json::parse(Request("/iiif/manifest/4720").body);
  const Json info = Json::parse(Request("/iiif/3/" + id + "/info.json").body);
  const std::string canvas = std::string(kBase) + "/iiif/manifest/4720/canvas/" + id;
  const std::string service = std::string(kBase) + "/iiif/3/" + id;
  const std::string painting = "/items/0/items/0/items/0";

  // A JSON pointer into one document and the member names its object must hold, in that order.
  struct Members {
    const Json& document;
    std::string pointer;
    std::vector<std::string> names;
  };
  const Members objects[] = {
      {manifest, "", {"@context", "id", "type", "label", "summary", "metadata", "navDate", "thumbnail",
                      "homepage", "rendering", "items"}},
      {manifest, "/items/0", {"id", "type", "label", "width", "height", "thumbnail", "items"}},
      {manifest, "/items/0/thumbnail/0", {"id", "type", "format", "service"}},
      {manifest, "/items/0/items/0", {"id", "type", "items"}},
      {manifest, painting, {"id", "type", "motivation", "target", "body"}},
      {manifest, painting + "/body", {"id", "type", "format", "width", "height", "service"}},
      {info, "", {"@context", "id", "type", "protocol", "profile", "width", "height", "maxWidth",
                  "maxHeight", "maxArea", "sizes", "tiles", "extraFormats", "extraQualities",
                  "extraFeatures"}},
  };
  for (const Members& m : objects) {
    // The empty pointer addresses the whole document.
    const Json& object = m.document.at(Json::json_pointer(m.pointer));
    ASSERT_TRUE(object.is_object()) << m.pointer;
    std::vector<std::string> names;
    // ordered_json keeps members in the order they were parsed, so this lists them as written in
    // the answer.
    for (const auto& member : object.items()) names.push_back(member.key());
    EXPECT_EQ(names, m.names) << m.pointer;
  }

  // Every image reference in the manifest carries one level2 service at the page's identifier,
  // whatever profile info.json claims.
  const Json services = Json::array({{{"id", service}, {"type", "ImageService3"}, {"profile", "level2"}}});
  struct Value {
    const Json& document;
    std::string pointer;
    Json expected;
  };
  // Thumbnails ask for !200,200 of the full page as JPEG, and painting bodies for full/max.
  // maxArea is 700 × 300 = 210,000.
  const Value values[] = {
      {manifest, "/@context", "http://iiif.io/api/presentation/3/context.json"},
      {manifest, "/id", std::string(kBase) + "/iiif/manifest/4720"},
      {manifest, "/label", {{"none", Json::array({"4720"})}}},
      {manifest, "/items/0/id", canvas},
      {manifest, "/items/0/label", {{"none", Json::array({"4720.tif, page 1"})}}},
      {manifest, "/items/0/width", 700},
      {manifest, "/items/0/thumbnail/0/id", service + "/full/!200,200/0/default.jpg"},
      {manifest, "/items/0/thumbnail/0/service", services},
      {manifest, "/items/0/items/0/id", canvas + "/page"},
      {manifest, painting + "/id", canvas + "/painting"},
      {manifest, painting + "/target", canvas},
      {manifest, painting + "/body/id", service + "/full/max/0/default.jpg"},
      {manifest, painting + "/body/height", 300},
      {manifest, painting + "/body/service", services},
      {info, "/id", service},
      {info, "/maxWidth", 700},  // nothing is answered larger than the page
      {info, "/maxHeight", 300},
      {info, "/maxArea", 210'000},
      {info, "/sizes", Json::array({{{"width", 350}, {"height", 150}}})},
      {info, "/tiles", Json::array({{{"width", 512}, {"height", 300}, {"scaleFactors", {1, 2}}}})},
      {info, "/profile", "level0"},  // no cross-origin reads: level 2 without CORS
      {info, "/extraFormats", converter::WebpAvailable() ? Json::array({"png", "webp"}) : Json::array({"png"})},
      {info, "/extraQualities", Json::array({"gray", "bitonal"})},
      {info, "/extraFeatures",
       Json::array({"baseUriRedirect", "jsonldMediaType", "regionByPct", "regionByPx", "regionSquare",
                    "rotationBy90s", "sizeByConfinedWh", "sizeByH", "sizeByPct", "sizeByW", "sizeByWh",
                    "canonicalLinkHeader", "mirroring", "sizeUpscaling"})},
  };
  for (const Value& v : values) {
    EXPECT_EQ(v.document.at(Json::json_pointer(v.pointer)), v.expected) << v.pointer;
  }
  EXPECT_EQ(manifest.at("items").size(), 1u);
}

// The path below the mount of an address the service wrote.
std::string PathOf(const std::string& address) {
  // Strips kBase so an address the service wrote can be requested again through Request. A
  // mismatch is reported, but a substring is still returned.
  EXPECT_TRUE(address.starts_with(kBase)) << address;
  return address.substr(std::string(kBase).size());
}

std::string Inflate(const std::string& packed) {
  z_stream stream{};
  // Window bits 15 + 16 make zlib expect a gzip wrapper rather than a raw zlib stream.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One inflate call with Z_FINISH must end the stream, so the document must fit the 1 MiB buffer.
  // total_out then trims the unused tail.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// A canvas is named by its file and page: a file added beside the others moves no
// canvas, and every canvas, annotation page and annotation answers its own JSON.
TEST_F(ImageService, CanvasesKeepTheirNamesAndDereference) {
  // Two files of id 80001 and one of 80002; a third 80001 file is added later, and every canvas id
  // from before must stay mapped to the same label.
  WriteTiff(Image("80001_c.tif"), {Page(30, 20, 8, kTiffNone, TiffPattern::kGradient),
                                   Page(20, 30, 8, kTiffNone, TiffPattern::kChecker)});
  dir_.Write("images/80001_b.jpg", SmallJpeg());
  WriteTiff(Image("80002.tif"), {Page(10, 10, 8, kTiffNone, TiffPattern::kGradient)});
  // Maps each canvas label to its id.
  auto canvas_ids = [this] {
    std::map<std::string, std::string> ids;  // label: id
    const Json manifest = Json::parse(Request("/iiif/manifest/80001").body);
    for (const Json& canvas : manifest.at("items")) ids[canvas.at("label").at("none").at(0)] = canvas.at("id");
    return ids;
  };
  const std::map<std::string, std::string> before = canvas_ids();
  ASSERT_EQ(before.size(), 3u);
  WriteTiff(Image("80001_a.tif"), {Page(40, 30, 8, kTiffNone, TiffPattern::kGradient)});
  std::map<std::string, std::string> after = canvas_ids();
  EXPECT_EQ(after.size(), 4u);
  after.erase("80001_a.tif, page 1");
  EXPECT_EQ(after, before);

  const Json manifest = Json::parse(Request("/iiif/manifest/80001").body);
  // The partOf a dereferenced canvas must carry, naming the manifest it came from.
  const Json part_of = Json::array({{{"id", manifest.at("id")}, {"type", "Manifest"}}});
  for (const Json& canvas : manifest.at("items")) {
    const Json& page = canvas.at("items").at(0);
    const Json& painting = page.at("items").at(0);
    // The canvas, its annotation page and its painting annotation are fetched at their own ids.
    // Each answer must equal the object embedded in the manifest, plus @context, and for the
    // canvas also partOf.
    for (const Json* object : {&canvas, &page, &painting}) {
      const Answer answer = Request(PathOf(object->at("id")));
      ASSERT_EQ(answer.status, 200) << object->at("id") << ": " << answer.body;
      EXPECT_TRUE(answer.Header("Content-Type").starts_with("application/ld+json")) << object->at("id");
      Json document = Json::parse(answer.body);
      EXPECT_EQ(document.at("@context"), "http://iiif.io/api/presentation/3/context.json");
      document.erase("@context");
      if (object == &canvas) {
        EXPECT_EQ(document.at("partOf"), part_of);
        document.erase("partOf");
      }
      EXPECT_EQ(document, *object);
    }
  }
  // Only the id's own canvases: not another id's file, nor a page it lacks.
  const std::string other = Identify("80002.tif");
  // The second page's identifier ends in ".1"; replacing that last character with "2" names a
  // third page that the two-page file lacks.
  const std::string past = Identify("80001_c.tif", 1).substr(0, Identify("80001_c.tif", 1).size() - 1) + "2";
  for (const std::string& path : {"/iiif/manifest/80001/canvas/" + other, "/iiif/manifest/80001/canvas/" + past,
                                  "/iiif/manifest/80001/canvas/" + Identify("80001_b.jpg") + "/other",
                                  std::string("/iiif/manifest/80001/elsewhere")}) {
    const Answer answer = Request(path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.Header("Content-Type"), "application/json") << path;
  }
  // On port 443 a canvas needs the id's code, as its manifest does.
  const std::string canvas = "/iiif/manifest/80001/canvas/" + Identify("80001_b.jpg");
  // On port 443 a canvas needs the id's code, and its partOf then links the manifest with that
  // code in the query.
  EXPECT_EQ(Request(canvas, "", "443").status, 403);
  const Answer coded = Request(canvas, "Security=" + Escape(MakeSecurityCode("80001")), "443");
  ASSERT_EQ(coded.status, 200) << coded.body;
  EXPECT_EQ(Json::parse(coded.body).at("partOf").at(0).at("id"),
            "https://viewer.example/scripts/pixconv.dll/iiif/manifest/80001?Security=" +
                Escape(MakeSecurityCode("80001")));
}

// What integrators read from a manifest besides its canvases.
TEST_F(ImageService, ManifestFindsAndNamesFilesInTheFolderTheyAreFoundIn) {
  // The folders' letter case differs from the ids' and the names': as the list page, the
  // manifest lists each id's files in the folder found and names them through it.
  Configure("getsource=" + Images() + "/\r\ngetpattern=**\r\n");
  // getpattern=** lets an id's files be found in subfolders, here folders whose letter case
  // differs from the ids'.
  std::filesystem::create_directories(Image("SC"));
  std::filesystem::create_directories(Image("FA"));
  WriteTiff(Image("SC/Scan 2024.tif"), {Page(30, 20, 8, kTiffNone, TiffPattern::kGradient)});
  WriteTiff(Image("FA/fax0042.tif"), {Page(40, 10, 1, kTiffNone, TiffPattern::kStripes)});
  for (const auto& [id, name] : {std::pair{"SC", "Scan 2024.tif"}, std::pair{"fax0042", "fax0042.tif"}}) {
    const Answer manifest = Request(std::string("/iiif/manifest/") + id);
    ASSERT_EQ(manifest.status, 200) << id << manifest.body;
    const Json parsed = Json::parse(manifest.body);
    ASSERT_EQ(parsed.at("items").size(), 1u) << id;
    EXPECT_EQ(parsed.at("items").at(0).at("label").at("none").at(0), std::string(name) + ", page 1");
    // The stored file through the converter's own link, and the page's tile, answer.
    const std::string rendering = parsed.at("rendering").at(0).at("id");
    // The rendering link's query is sent to /getImage as it stands, so it must hold all the
    // stored-file route needs.
    const std::string query = rendering.substr(rendering.find('?') + 1);
    EXPECT_EQ(Call({.path_info = "/getImage", .query = query, .variables = {{"SERVER_PORT", "8080"}}}).status, 200)
        << rendering;
    const std::string service =
        parsed.at("items").at(0).at("items").at(0).at("items").at(0).at("body").at("service").at(0).at("id");
    // The service id is made relative by cutting kBase, and a tile of it must answer.
    EXPECT_EQ(Request(service.substr(std::string(kBase).size()) + "/full/max/0/default.png").status, 200);
  }
}

TEST_F(ImageService, ManifestDescribesTheDocument) {
  WriteTiff(Image("80003_a.tif"), {Page(300, 200, 8, kTiffNone, TiffPattern::kGradient),
                                   Page(100, 400, 1, kTiffNone, TiffPattern::kStripes)});
  dir_.Write("images/80003_b.jpg", SmallJpeg());
  dir_.Write("images/80004.jpg", SmallJpeg());
  const timeval a_time[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};  // 2020-09-13T12:26:40Z
  const timeval b_time[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};  // 2023-11-14T22:13:20Z
  ASSERT_EQ(utimes(Image("80003_a.tif").c_str(), a_time), 0);
  ASSERT_EQ(utimes(Image("80003_b.jpg").c_str(), b_time), 0);
  const Json manifest = Json::parse(Request("/iiif/manifest/80003").body);
  const std::string tiff_size = std::to_string(std::filesystem::file_size(Image("80003_a.tif")));
  const std::string jpeg_size = std::to_string(std::filesystem::file_size(Image("80003_b.jpg")));
  // Inserts a comma every three digits from the right: "1234567" gets one at 4 and then at 1,
  // giving "1,234,567 bytes". It stops at 3 digits or fewer.
  auto grouped = [](std::string digits) {
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits + " bytes";
  };
  // One metadata entry: an English label and its values in the "none" language.
  auto entry = [](const std::string& label, Json values) {
    return Json{{"label", {{"en", {label}}}}, {"value", {{"none", std::move(values)}}}};
  };
  const Json& items = manifest.at("items");
  struct Value {
    std::string pointer;
    Json expected;
  };
  // The summary counts pages and files, and navDate is a_time, the older time and the first
  // file's. Behavior paged is set. Structures hold one range per file, each listing its canvases.
  // The renderings list each stored file with its own type, then the id's PDF under /pdf/<id>.
  const Value values[] = {
      {"/summary", {{"en", {"3 pages in 2 files"}}}},
      {"/metadata", Json::array({entry("File names", {"80003_a.tif", "80003_b.jpg"}), entry("Pages", {"3"}),
                                 entry("File dates", {"2020-09-13T12:26:40Z", "2023-11-14T22:13:20Z"}),
                                 entry("Sizes", {grouped(tiff_size), grouped(jpeg_size)})})},
      {"/navDate", "2020-09-13T12:26:40Z"},
      {"/behavior", Json::array({"paged"})},
      {"/thumbnail", items.at(0).at("thumbnail")},
      {"/homepage/0/id", "http://viewer.example:8080/scripts/lumoweb.dll/ShowImage?id=80003"},
      {"/homepage/0/format", "text/html"},
      {"/rendering/0/format", "image/tiff"},
      {"/rendering/1/format", "image/jpeg"},
      {"/rendering/2/id", std::string(kBase) + "/pdf/80003"},
      {"/rendering/2/format", "application/pdf"},
      {"/structures/0/label", {{"none", {"80003_a.tif"}}}},
      {"/structures/0/items", Json::array({{{"id", items.at(0).at("id")}, {"type", "Canvas"}},
                                           {{"id", items.at(1).at("id")}, {"type", "Canvas"}}})},
      {"/structures/1/items", Json::array({{{"id", items.at(2).at("id")}, {"type", "Canvas"}}})},
      {"/structures/1/metadata/1", entry("Pages", {"1"})},
  };
  for (const Value& v : values) {
    EXPECT_EQ(manifest.at(Json::json_pointer(v.pointer)), v.expected) << v.pointer;
  }
  // No provider unless the settings name one.
  EXPECT_FALSE(manifest.contains("provider"));
  // Each rendering is the stored file as it is.
  for (const auto& [index, name] : {std::pair{0u, "80003_a.tif"}, std::pair{1u, "80003_b.jpg"}}) {
    // Each rendering link must serve the stored file byte for byte.
    const std::string link = PathOf(manifest.at("rendering").at(index).at("id"));
    ASSERT_TRUE(link.starts_with("/getImage?")) << link;
    const Answer file = Request("/getImage", link.substr(std::string("/getImage?").size()));
    ASSERT_EQ(file.status, 200) << link;
    EXPECT_EQ(file.body, ReadFile(Image(name))) << link;
  }
  // One file of one page: no ranges, nothing paged.
  const Json single = Json::parse(Request("/iiif/manifest/80004").body);
  // One file of one page gets no structures, no behavior, and a singular "File name" entry.
  EXPECT_FALSE(single.contains("structures"));
  EXPECT_FALSE(single.contains("behavior"));
  EXPECT_EQ(single.at("metadata").at(0), entry("File name", {"80004.jpg"}));
  // A provider only where the settings name one.
  Configure("getsource=" + Images() + "/\r\niiifprovider=City Archive\r\niiifproviderurl=https://archive.example/\r\n");
  // With a provider URL, the agent and its homepage both point at that URL.
  const Json provided = Json::parse(Request("/iiif/manifest/80004").body);
  EXPECT_EQ(provided.at("provider"),
            Json::array({{{"id", "https://archive.example/"}, {"type", "Agent"}, {"label", {{"none", {"City Archive"}}}},
                          {"homepage", Json::array({{{"id", "https://archive.example/"}, {"type", "Text"},
                                                     {"label", {{"none", {"City Archive"}}}},
                                                     {"format", "text/html"}}})}}}));
  // Without a URL, the provider's id falls back to the root of the requesting origin.
  Configure("getsource=" + Images() + "/\r\niiifprovider=City Archive\r\n");
  EXPECT_EQ(Json::parse(Request("/iiif/manifest/80004").body).at("/provider/0/id"_json_pointer),
            "http://viewer.example:8080/");
  // On port 443 the links carry codes.
  const Json coded = Json::parse(
      Request("/iiif/manifest/80004", "Security=" + Escape(MakeSecurityCode("80004")), "443").body);
  // On port 443 the homepage link carries the id's code, and the rendering link's query opens the
  // stored file.
  EXPECT_EQ(coded.at("/homepage/0/id"_json_pointer),
            "https://viewer.example/scripts/lumoweb.dll/ShowImage?id=80004&Security=" +
                Escape(MakeSecurityCode("80004")));
  const std::string rendering = coded.at("/rendering/0/id"_json_pointer);
  EXPECT_EQ(Request("/getImage", rendering.substr(rendering.find('?') + 1), "443").status, 200);
  // The id's PDF with the id's code.
  const std::string pdf = coded.at("/rendering/1/id"_json_pointer);
  // The PDF link carries the id's code and must answer as application/pdf.
  const Answer document = Request("/pdf/80004", pdf.substr(pdf.find('?') + 1), "443");
  EXPECT_EQ(document.status, 200) << pdf;
  EXPECT_EQ(document.Header("Content-Type"), "application/pdf");
}

// info.json and the manifests revalidate by their own tags and dates, and come gzipped
// to a client that takes it; their type follows Accept.
TEST_F(ImageService, JsonDocumentsRevalidateAndCompress) {
  WriteTiff(Image("80006.tif"), {Page(60, 40, 8, kTiffNone, TiffPattern::kGradient)});
  // An old, fixed time gives a Last-Modified the checks below can name exactly.
  const timeval old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(utimes(Image("80006.tif").c_str(), old), 0);
  // info.json is plain JSON by default, while the manifest and canvas default to the linked type;
  // Accept can switch either way.
  struct Case {
    std::string path, plain_type, linked_type;
  } cases[] = {
      {"/iiif/3/" + Identify("80006.tif") + "/info.json", "application/json",
       "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\""},
      {"/iiif/manifest/80006",
       "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\"",
       "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\""},
      {"/iiif/manifest/80006/canvas/" + Identify("80006.tif"),
       "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\"",
       "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\""},
  };
  for (const Case& c : cases) {
    const Answer first = Request(c.path);
    ASSERT_EQ(first.status, 200) << c.path;
    EXPECT_EQ(first.Header("Content-Type"), c.plain_type) << c.path;
    EXPECT_EQ(Request(c.path, "", "8080", {{"HTTP_ACCEPT", "application/ld+json"}}).Header("Content-Type"),
              c.linked_type) << c.path;
    EXPECT_EQ(Request(c.path, "", "8080", {{"HTTP_ACCEPT", "application/json"}}).Header("Content-Type"),
              "application/json") << c.path;
    EXPECT_EQ(first.Header("Vary"), "Accept, Accept-Encoding") << c.path;
    EXPECT_EQ(first.Header("Last-Modified"), "Sun, 13 Sep 2020 12:26:40 GMT") << c.path;
    const std::string etag = first.Header("ETag");
    ASSERT_FALSE(etag.empty()) << c.path;
    // A matching If-None-Match or If-Modified-Since each answer 304 with an empty body.
    for (const auto& condition : std::map<std::string, std::string>{
             {"HTTP_IF_NONE_MATCH", etag}, {"HTTP_IF_MODIFIED_SINCE", first.Header("Last-Modified")}}) {
      const Answer again = Request(c.path, "", "8080", {condition});
      EXPECT_EQ(again.status, 304) << c.path << " " << condition.first;
      EXPECT_EQ(again.body, "") << c.path;
    }
    // Another type or another address is another document.
    EXPECT_EQ(Request(c.path, "", "8080", {{"HTTP_IF_NONE_MATCH", etag}, {"HTTP_ACCEPT", "application/json"}}).status,
              c.plain_type == "application/json" ? 304 : 200) << c.path;
    // Accepting application/json keeps info's type, so its tag still matches, but it changes the
    // manifests' type, so theirs do not. Another Host changes the absolute ids inside, so that
    // document's tag does not match either.
    EXPECT_EQ(Request(c.path, "", "8080", {{"HTTP_IF_NONE_MATCH", etag}, {"HTTP_HOST", "other.example"}}).status, 200)
        << c.path;

    // The gzipped body inflates to the plain one but has a tag of its own. A refusal with q=0 gets
    // the plain body.
    const Answer packed = Request(c.path, "", "8080", {{"HTTP_ACCEPT_ENCODING", "deflate, gzip"}});
    EXPECT_EQ(packed.Header("Content-Encoding"), "gzip") << c.path;
    EXPECT_EQ(Inflate(packed.body), first.body) << c.path;
    EXPECT_NE(packed.Header("ETag"), etag) << c.path;
    EXPECT_EQ(Request(c.path, "", "8080", {{"HTTP_ACCEPT_ENCODING", "gzip;q=0"}}).body, first.body) << c.path;
  }
  // Rewritten: the old tag no longer matches.
  const std::string manifest_tag = Request("/iiif/manifest/80006").Header("ETag");
  // A rewrite with another width must change the manifest's tag.
  WriteTiff(Image("80006.tif"), {Page(61, 40, 8, kTiffNone, TiffPattern::kGradient)});
  EXPECT_EQ(Request("/iiif/manifest/80006", "", "8080", {{"HTTP_IF_NONE_MATCH", manifest_tag}}).status, 200);
}

// extraQualities names what a page can be given, and each of them is answered.
TEST_F(ImageService, QualitiesListedAreThoseThePageCanBeGiven) {
  // The TIFF pages are 8-bit gray, 24-bit colour and 1-bit; only the colour page lists color.
  // Every listed quality must answer as PNG.
  WriteTiff(Image("q.tif"), {Page(40, 30, 8, kTiffNone, TiffPattern::kGradient),
                             Page(40, 30, 24, kTiffNone, TiffPattern::kChecker),
                             Page(40, 30, 1, kTiffNone, TiffPattern::kStripes)});
  dir_.Write("images/q.jpg", SmallJpeg());
  struct Case {
    std::string name;
    int page;
    Json qualities;
  } cases[] = {{"q.tif", 0, {"gray", "bitonal"}},
               {"q.tif", 1, {"color", "gray", "bitonal"}},
               {"q.tif", 2, {"gray", "bitonal"}},
               {"q.jpg", 0, {"gray", "bitonal"}}};  // a one-band JPEG
  for (const Case& c : cases) {
    const std::string id = Identify(c.name, c.page);
    const Json info = Json::parse(Request("/iiif/3/" + id + "/info.json").body);
    EXPECT_EQ(info.at("extraQualities"), c.qualities) << c.name << " " << c.page;
    for (const Json& quality : c.qualities) {
      EXPECT_EQ(Get(id, "full/max/0/" + quality.get<std::string>() + ".png").status, 200) << quality;
    }
  }
}

// The list page lists a file whose name holds "\": its links, the lookup, the image
// service and the manifest serve it.
TEST_F(ImageService, AFileNamedWithABackslashIsServed) {
  // A file whose name holds a backslash.
  WriteTiff(Image("80007\\1.tif"), {Page(30, 20, 8, kTiffNone, TiffPattern::kGradient)});
  // As the list page writes its link: the storage folder, "\", the name.
  const std::string link = Images() + "/\\80007\\1.tif";
  // Converter::Get names the base class's Get, which this class hides with its own Get.
  ExpectPageIs(Converter::Get(link), Image("80007\\1.tif"), 0, 8, 0);
  const Answer lookup = Request("/iiif/3/lookup", "filename=" + Escape(link) + "&page=0");
  ASSERT_EQ(lookup.status, 303) << lookup.body;
  EXPECT_EQ(Request(PathOf(lookup.Header("Location"))).status, 200);
  const Answer manifest = Request("/iiif/manifest/80007");
  ASSERT_EQ(manifest.status, 200) << manifest.body;
  const Json canvas = Json::parse(manifest.body).at("items").at(0);
  EXPECT_EQ(canvas.at("label"), Json({{"none", {"80007\\1.tif, page 1"}}}));
  const std::string service = canvas.at("/thumbnail/0/service/0/id"_json_pointer);
  EXPECT_EQ(Request(PathOf(service) + "/full/max/0/default.png").status, 200);
  // The lookup's redirect and the manifest's service must name the same identifier.
  EXPECT_EQ(PathOf(lookup.Header("Location")), PathOf(service) + "/info.json");
}

TEST_F(ImageService, AnIllFormedFileNameIsLabelledWithAReplacementCharacter) {
  // A file name holding the byte 0xFF, which is not UTF-8.
  WriteTiff(Image("4730\xFF.tif"), {Page(40, 30, 8, kTiffNone, TiffPattern::kGradient)});
  const Answer answer = Request("/iiif/manifest/4730");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // nlohmann's parser throws on ill-formed UTF-8, so a successful parse shows the manifest text
  // was repaired.
  const Json manifest = Json::parse(answer.body);  // refuses ill-formed UTF-8
  const Json& canvas = manifest.at("items").at(0);
  EXPECT_EQ(canvas.at("label").at("none").at(0).get<std::string>(), "4730\xEF\xBF\xBD.tif, page 1");
  // The service's identifier still names the file by its bytes.
  const auto service = canvas.at("thumbnail").at(0).at("service").at(0).at("id").get<std::string>();
  // The identifier names the file by its raw bytes, so the description is still found.
  ASSERT_TRUE(service.starts_with(kBase)) << service;
  const Answer info = Request(service.substr(std::string(kBase).size()) + "/info.json");
  EXPECT_EQ(info.status, 200) << info.body;
}

TEST_F(ImageService, APageOverThePictureLimitIsCutFromAReducedDecoding) {
  // 108 million pixels: decoded at half size, described and cut at full size.
  WriteTiff(Image("huge.tif"), {Page(12000, 9000, 1, kTiffPackBits, TiffPattern::kChecker)});
  // A 1-bit PackBits checker of 8-pixel squares, 12000 × 9000 = 108,000,000 pixels. Its info must
  // still describe the full size.
  const std::string id = Identify("huge.tif");
  const Answer info = Request("/iiif/3/" + id + "/info.json");
  EXPECT_NE(info.body.find("\"width\":12000,\"height\":9000"), std::string::npos) << info.body;
  const Answer tile = Get(id, "4096,4096,512,512/max/0/default.png");
  ASSERT_EQ(tile.status, 200) << tile.body;
  const DecodedPng png = DecodePng(tile.body);
  EXPECT_EQ(png.pixels.width, 512);
  // 8-pixel squares survive a halving and a doubling as 8-pixel squares, blurred at
  // their edges only.
  EXPECT_LT(png.pixels.At(2, 2), 64);
  // The tile starts at 4096, a multiple of 8, so x = 2 lies inside one square and x = 10 inside
  // the next. These must come out dark and light.
  EXPECT_GT(png.pixels.At(10, 2), 192);
  // A reduced JPEG of the whole page must also be produced.
  EXPECT_EQ(Get(id, "full/1000,/0/default.jpg").status, 200);
}

TEST(PageCache, ABurstDecodesOnceAndChangedOrRacyReadsAreNotKept) {
  // The page cache is shared by the whole process, so each test uses stamps no other test uses.
  std::atomic<int> decodes{0};
  // The 20 ms sleep keeps the first decode running while the other threads arrive.
  const std::function<converter::PageDecoding(converter::Deadline)> decode = [&decodes](auto) {
    ++decodes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    converter::PageDecoding decoding;
    auto page = std::make_shared<converter::DecodedPage>();
    page->pixels.bytes = 1000;
    decoding.page = page;
    return decoding;
  };
  // A stamp whose times lie long in the past, so the decoded page may be kept.
  FileStamp stamp{1, 2, 3, 4, 5};  // changed long ago
  std::vector<std::thread> burst;
  std::vector<const converter::DecodedPage*> seen(16);
  for (std::size_t i = 0; i < 16; ++i) {
    // A key is a file stamp and a page; the arguments after it are the time of the read and the
    // bytes the page will take.
    burst.emplace_back([&, i] { seen[i] = converter::FindOrDecodePage({stamp, 0}, WallClockNs(), 1000, decode).page.get(); });
  }
  for (std::thread& t : burst) t.join();
  // Sixteen threads asking at once cause one decode and all see the same page object.
  EXPECT_EQ(decodes.load(), 1);
  for (const converter::DecodedPage* page : seen) EXPECT_EQ(page, seen[0]);
  converter::FindOrDecodePage({stamp, 0}, WallClockNs(), 1000, decode);
  EXPECT_EQ(decodes.load(), 1);
  // Page 1 of the same stamp is another key and is decoded anew.
  converter::FindOrDecodePage({stamp, 1}, WallClockNs(), 1000, decode);  // another page
  EXPECT_EQ(decodes.load(), 2);

  // Changed within the timestamp granularity of the read: used, not kept.
  FileStamp fresh = stamp;
  // Times equal to now lie within the timestamp granularity of the read, so each call decodes and
  // nothing is kept: two calls take decodes from 2 to 4.
  fresh.mtime_ns = fresh.ctime_ns = WallClockNs();
  converter::FindOrDecodePage({fresh, 0}, WallClockNs(), 1000, decode);
  converter::FindOrDecodePage({fresh, 0}, WallClockNs(), 1000, decode);
  EXPECT_EQ(decodes.load(), 4);

  // Failures are not kept.
  int failures = 0;
  // A failing decode returns no page with status 500. It is not kept, so the second call decodes
  // again.
  FileStamp other{9, 9, 9, 9, 9};
  for (int i = 0; i < 2; ++i) {
    converter::FindOrDecodePage({other, 0}, WallClockNs(), 1000, [&failures](auto) {
      ++failures;
      return converter::PageDecoding{nullptr, 500, "broken"};
    });
  }
  EXPECT_EQ(failures, 2);
}

// Decodings in flight are charged to the cache's budget: two pages that do not fit it
// together are decoded one after the other, the kept pages making way; a page larger
// than the budget is refused without decoding.
TEST(PageCache, DecodingsInFlightAreChargedToTheBudget) {
  // A budget of 10,000 bytes against pages of 6,000: two do not fit at once.
  converter::SetDecodedPagesBudget(10000);
  // most records the highest number of decodes running at the same time.
  std::atomic<int> running{0}, most{0}, decodes{0};
  auto decode = [&](converter::Deadline) {
    ++decodes;
    most = std::max(most.load(), ++running);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running;
    converter::PageDecoding decoding;
    auto page = std::make_shared<converter::DecodedPage>();
    page->pixels.bytes = 6000;
    decoding.page = page;
    return decoding;
  };
  std::vector<std::thread> pair;
  for (int key = 0; key < 2; ++key) {
    pair.emplace_back([&, key] {
      EXPECT_NE(converter::FindOrDecodePage({FileStamp{7, 7, 7, 7, 7}, key}, WallClockNs(), 6000, decode).page,
                nullptr);
    });
  }
  for (std::thread& t : pair) t.join();
  // The two pages were never decoded side by side, yet both were decoded and returned.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(decodes.load(), 2);

  // 10,001 bytes exceed the budget on their own, so the answer is 413 and decode is never called.
  const converter::PageDecoding refused =
      converter::FindOrDecodePage({FileStamp{8, 8, 8, 8, 8}, 0}, WallClockNs(), 10001, decode);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(decodes.load(), 2);
  // Sets the shared budget back so that later tests see the default.
  converter::SetDecodedPagesBudget(converter::kDefaultDecodedPagesBytes);
}

// The pixels of a SubIFD of the first page of a TIFF file, as libvips reads them.
Pixels ReadSubIfd(const std::string& path, int subifd) {
  // The subifd option asks libvips for that reduced image of the first page instead of the page
  // itself.
  VipsImage* image = vips_image_new_from_file(path.c_str(), "subifd", subifd, nullptr);
  EXPECT_NE(image, nullptr) << path;
  Pixels pixels;
  if (!image) return pixels;
  size_t bytes = 0;
  // The pixels come back as one malloc'd block of band-interleaved samples, copied into pixels and
  // then freed with g_free.
  void* data = vips_image_write_to_memory(image, &bytes);
  pixels.width = image->Xsize, pixels.height = image->Ysize, pixels.bands = image->Bands;
  pixels.samples.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + bytes);
  g_free(data);
  g_object_unref(image);
  return pixels;
}

TEST_F(ImageService, ReducedAnswersComeFromTheLevelsStoredWithThePage) {
  // Reduced directories in the chain, each showing something else than a halving would:
  // an answer at a level's resolution shows that level's pixels.
  TiffPage level1 = Page(600, 400, 8, kTiffNone, TiffPattern::kChecker);
  // Reduced-resolution directories follow the 1200 x 800 page, a checker at half size and stripes
  // at quarter size, then a 100 x 80 second page. Page 1 must be directory 3: the reduced
  // directories are not pages.
  TiffPage level2 = Page(300, 200, 8, kTiffNone, TiffPattern::kStripes);
  level1.reduced_resolution = level2.reduced_resolution = true;
  WriteTiff(Image("chain.tif"), {Page(1200, 800, 8, kTiffLzw, TiffPattern::kGradient), level1,
                                 level2, Page(100, 80, 8, kTiffNone, TiffPattern::kGradient)});
  // A tiled pyramid in SubIFDs, as libvips writes it: tiles read from the tiles under them.
  RunTool("cd " + Image("") + " && " + ImageMagick() +
          " -size 1000x600 gradient:yellow-navy -fill red -draw 'rectangle 20,20 300,200' "
          "-alpha off -depth 8 src.png && vips tiffsave src.png sub.tif --tile --tile-width 64 --tile-height 64 "
          "--pyramid --subifd --compression deflate");
  // stored reads the level the answer must come from, and x, y, w, h is the cut in that level's
  // pixels.
  struct Case {
    const char* name;
    int page;
    const char* request;
    std::function<Pixels()> stored;  // the level's pixels
    int x, y, w, h;                  // cut from them
  };
  // sub.tif is 1000 x 600, with SubIFD 0 at half size and SubIFD 1 at quarter size.
  // "512,0,488,512" at 244 x 256 is a halving cut from 256,0,244,256 of SubIFD 0. "0,512,512,88"
  // at 128 x 22 is a quartering cut from 0,128,128,22 of SubIFD 1.
  const std::string chain = Image("chain.tif"), sub = Image("sub.tif");
  // Asking 600 x 400 of chain.tif must show the checker of directory 1, not a halved gradient;
  // "600,400,600,400/300,200" cuts 300,200,300,200 from that level.
  const Case cases[] = {
      {"chain.tif", 0, "full/max/0/default.png", [&] { return ReadTiffDirectory(chain, 0); }, 0, 0, 1200, 800},
      {"chain.tif", 0, "full/600,400/0/default.png", [&] { return ReadTiffDirectory(chain, 1); }, 0, 0, 600, 400},
      {"chain.tif", 0, "600,400,600,400/300,200/0/default.png", [&] { return ReadTiffDirectory(chain, 1); }, 300, 200, 300, 200},
      {"chain.tif", 0, "full/300,/0/default.png", [&] { return ReadTiffDirectory(chain, 2); }, 0, 0, 300, 200},
      {"chain.tif", 1, "full/max/0/default.png", [&] { return ReadTiffDirectory(chain, 3); }, 0, 0, 100, 80},
      {"sub.tif", 0, "512,0,488,512/244,256/0/default.png", [&] { return ReadSubIfd(sub, 0); }, 256, 0, 244, 256},
      {"sub.tif", 0, "0,512,512,88/128,22/0/default.png", [&] { return ReadSubIfd(sub, 1); }, 0, 128, 128, 22},
  };
  for (const Case& c : cases) {
    const Answer answer = Get(Identify(c.name, c.page), c.request);
    ASSERT_EQ(answer.status, 200) << c.name << " " << c.request << ": " << answer.body;
    // The level is read anew for each case, then cut with no mirror or turn.
    const Pixels expected = Expected(c.stored(), c.x, c.y, c.w, c.h, false, 0);
    const DecodedPng png = DecodePng(answer.body);
    ASSERT_EQ(png.pixels.width, expected.width) << c.request;
    ASSERT_EQ(png.pixels.height, expected.height) << c.request;
    EXPECT_TRUE(png.pixels.samples == expected.samples) << c.name << " " << c.request;
  }
}

// A scanned-looking page: dark strokes of text on white, and a photograph's smooth
// shades below them.
std::vector<std::uint8_t> ScanLike(int width, int height) {
  // Starts all white, three bands per pixel.
  std::vector<std::uint8_t> samples(static_cast<size_t>(width * height * 3), 255);
  // A fixed-seed linear congruential generator, so every run draws the same page.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t limit) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % limit;
  };
  auto fill = [&](int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = y0; y < std::min(height, y0 + h); ++y) {
      for (int x = x0; x < std::min(width, x0 + w); ++x) {
        std::uint8_t* p = &samples[static_cast<size_t>((y * width + x) * 3)];
        p[0] = r, p[1] = g, p[2] = b;
      }
    }
  };
  // Text lines every 24 rows in the top two thirds. Strokes are 1 to 3 pixels wide and 8 to 15
  // high, with gaps of 1 to 5 pixels.
  for (int line = 20; line < height * 2 / 3; line += 24) {
    for (int x = 20; x < width - 40;) {
      const int stroke = 1 + static_cast<int>(next(3));
      fill(x, line + static_cast<int>(next(4)), stroke, 8 + static_cast<int>(next(8)), 20, 20, 30);
      x += stroke + 1 + static_cast<int>(next(5));
    }
  }
  // The bottom third holds smooth ramps in each band.
  for (int y = height * 2 / 3; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      fill(x, y, 1, 1, static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y % 256),
           static_cast<std::uint8_t>((x + y) / 8 % 256));
    }
  }
  return samples;
}

double Psnr(const VipsImage* a, const VipsImage* b) {
  // Both images must be in memory with equal size and bands. The samples are promoted to int
  // before subtracting, so negative differences square correctly.
  double total = 0;
  size_t count = 0;
  const auto* pa = static_cast<const std::uint8_t*>(a->data);
  const auto* pb = static_cast<const std::uint8_t*>(b->data);
  const size_t n = static_cast<size_t>(a->Xsize) * static_cast<size_t>(a->Ysize) *
                   static_cast<size_t>(a->Bands);
  for (; count < n; ++count) total += (pa[count] - pb[count]) * (pa[count] - pb[count]);
  // The floor of 1e-9 on the mean squared error keeps identical images finite, at about 138 dB.
  return 10 * std::log10(255.0 * 255.0 / std::max(total / static_cast<double>(count), 1e-9));
}

// image's region scaled to width x height by libvips's Lanczos 3, in memory.
VipsImage* LanczosOf(VipsImage* image, int x, int y, int w, int h, int width, int height) {
  // The caller owns the returned image and must unreference it.
  VipsImage* cut = nullptr;
  VipsImage* scaled = nullptr;
  vips_extract_area(image, &cut, x, y, w, h, nullptr);
  vips_resize(cut, &scaled, static_cast<double>(width) / w, "vscale", static_cast<double>(height) / h,
              "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  g_object_unref(cut);
  VipsImage* exact = nullptr;
  // Resizing can leave a side a pixel short, so the result is extended to exactly width x height
  // by repeating its edge.
  vips_embed(scaled, &exact, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
  g_object_unref(scaled);
  // Copied to memory so that Psnr can read its data pointer.
  VipsImage* memory = vips_image_copy_memory(exact);
  g_object_unref(exact);
  return memory;
}

TEST_F(ImageService, ReducedAnswersKeepTheSharpnessOfTheFullPage) {
  // Each reduced answer is cut from a halving of the page made by a box filter and reduced
  // from there with Lanczos 3. Against the full page reduced by Lanczos 3, it is at most
  // 1 dB below that halving reduced by libvips itself.
  constexpr int kWidth = 2100, kHeight = 1500;
  // 2100 x 1500 three-band samples, written as the TIFF the service reads and kept as a libvips
  // image for the reference.
  const std::vector<std::uint8_t> samples = ScanLike(kWidth, kHeight);
  WriteTiffWithVips(Image("scan.tif"), kWidth, kHeight, 3, 1, VIPS_INTERPRETATION_sRGB, samples);
  VipsImage* page = vips_image_new_from_memory_copy(samples.data(), samples.size(), kWidth,
                                                     kHeight, 3, VIPS_FORMAT_UCHAR);
  ASSERT_NE(page, nullptr);
  const std::string id = Identify("scan.tif");
  struct Case {
    int x, y, w, h, width, height;
    int level;  // the halving the answer is cut from
  };
  // level 1 halves and level 2 quarters. For {1024,1024,1024,476} at level 1, the halving is 1050
  // x 750 and the cut is 512,512,512,238. For {0,0,2048,1500} at level 2 it is 525 x 375, and the
  // cut is 512 x 375.
  const Case cases[] = {
      {0, 0, kWidth, kHeight, 1000, 714, 1},  {0, 0, kWidth, kHeight, 300, 214, 2},
      {0, 0, 1024, 1024, 512, 512, 1},        {1024, 1024, 1024, 476, 512, 238, 1},
      {0, 0, 2048, 1500, 512, 375, 2},        {210, 150, 1050, 750, 300, 214, 1},
  };
  for (const Case& c : cases) {
    const std::string request = std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                                std::to_string(c.w) + "," + std::to_string(c.h) + "/" +
                                std::to_string(c.width) + "," + std::to_string(c.height) +
                                "/0/default.png";
    const Answer answer = Get(id, request);
    ASSERT_EQ(answer.status, 200) << request << ": " << answer.body;
    const DecodedPng png = DecodePng(answer.body);
    ASSERT_EQ(png.pixels.width, c.width) << request;
    VipsImage* ours = vips_image_new_from_memory(png.pixels.samples.data(), png.pixels.samples.size(),
                                                 c.width, c.height, 3, VIPS_FORMAT_UCHAR);
    VipsImage* reference = LanczosOf(page, c.x, c.y, c.w, c.h, c.width, c.height);
    // factor is 2 for level 1 and 4 for level 2.
    const int factor = 1 << c.level;
    VipsImage* box = nullptr;
    vips_shrink(page, &box, factor, factor, nullptr);
    VipsImage* halving = vips_image_copy_memory(box);
    g_object_unref(box);
    // The cut is clamped to the halving's edges, because the page's sides need not divide by the
    // factor.
    VipsImage* baseline = LanczosOf(halving, c.x / factor, c.y / factor,
                                    std::min(c.w / factor, halving->Xsize - c.x / factor),
                                    std::min(c.h / factor, halving->Ysize - c.y / factor),
                                    c.width, c.height);
    const double ours_db = Psnr(ours, reference), baseline_db = Psnr(baseline, reference);
    // The answer must score at most 1 dB below that baseline, and above 22 dB in any case.
    EXPECT_GE(ours_db, baseline_db - 1) << request;
    EXPECT_GT(ours_db, 22) << request;
    for (VipsImage* image : {ours, reference, halving, baseline}) g_object_unref(image);
  }
  g_object_unref(page);
}

TEST(PixelPyramid, HalvingsAverageWhatEachBlockHolds) {
  // 3 x 3 gray and 3 x 1 gray with alpha: edge blocks average the pixels they hold; a
  // colour under alpha 0 does not count.
  const unsigned char gray[] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
  // Three gray-with-alpha pixels: (200, 255), (0, 0) and (100, 255).
  const unsigned char gray_alpha[] = {200, 255, 0, 0, 100, 255};
  struct Case {
    const unsigned char* data;
    int width, height, bands;
    std::vector<unsigned char> half;
  };
  // On 3 x 3, the full block {0, 10, 30, 40} gives 20, the edge blocks {20, 50} and {60, 70} give
  // 35 and 65, and the corner 80 stays 80. With alpha, the zero-alpha pixel's colour is left out,
  // so the first block keeps colour 200 and its alpha is (255 + 0) / 2 = 127.5 → 128.
  const Case cases[] = {{gray, 3, 3, 1, {20, 35, 65, 80}}, {gray_alpha, 3, 1, 2, {200, 128, 100, 255}}};
  for (const Case& c : cases) {
    converter::DecodedPixels pixels;
    pixels.width = c.width, pixels.height = c.height, pixels.bands = c.bands;
    pixels.bytes = static_cast<size_t>(c.width * c.height * c.bands);
    // The no-op deleter keeps the shared pointer from freeing a stack array.
    pixels.data = std::shared_ptr<const unsigned char>(c.data, [](const unsigned char*) {});
    const converter::DecodedPixels half = converter::HalvePixels(pixels);
    EXPECT_EQ(std::vector<unsigned char>(half.data.get(), half.data.get() + half.bytes), c.half);
  }
  // Down to the first within one tile, about a third more bytes in all.
  EXPECT_EQ(converter::ReductionBytes(2100, 1500, 3), (1050u * 750 + 525u * 375 + 263u * 188) * 3);
  // The first check's sum: halvings of 2100 x 1500 to 1050 x 750, 525 x 375 and 263 x 188 (sides
  // rounded up), stopping at the first within one 512 tile, times three bands. Here 512 x 100
  // already fits one tile, so nothing is reduced.
  EXPECT_EQ(converter::ReductionBytes(512, 100, 1), 0u);
}

}  // namespace
}  // namespace lumo::testing
