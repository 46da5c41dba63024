// The image service's pure parts: image request parameters, page identifiers, JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/iiif_request.h"
#include "converter/services/json_reply.h"
#include "converter/services/json_text.h"

namespace lumo::converter {
namespace {

// Checks, without a server, the pure pieces the image service builds its answers from.
// ResolveImageRequest turns the four segments of an image address, an image size and these limits
// into a status, a problem text, a cut-and-scale ImageOperation and a canonical path.
// FormatPageIdentifier and ParsePageIdentifier carry a root, relative path, page and code as
// lowercase hex and dots, and IdentifyFile picks the root that holds a path. JsonText writes JSON
// with ill-formed UTF-8 replaced, while AcceptsGzip and JsonMediaType read request headers. The
// width and area limits the cases' comments name are 4000 and 6,000,000.
constexpr ImageServiceLimits kLimits{4000, 3000, 6'000'000};

// One accepted request: the four segments as sent, the expected cut in image pixels, the expected
// output size, whether it mirrors, the turn in whole degrees and the canonical path the service
// reports.
struct RequestCase {
  const char *region, *size, *rotation, *quality_format;
  std::uint32_t x, y, width, height, out_width, out_height;
  bool mirror;
  int rotation_degrees;
  const char* canonical;
};

// On a 1000 x 600 image.
TEST(ImageRequest, ResolvesLevelTwoParameters) {
  // Worked numbers on 1000 x 600. "square" takes the shorter side, 600, centred at x = (1000 -
  // 600) / 2 = 200. pct:10,10,50,50 gives 100,60,500,300, and "!200,200" scales by min(200/1000,
  // 200/600) = 0.2 to 200 x 120. A size equal to the region's is written "max": "512," on a 512
  // region, or "!2000,2000" without "^", which stays at 1000 x 600. Rotation 360 is written as 0
  // and "270.0" as 270.
  const RequestCase cases[] = {
      {"full", "max", "0", "default.jpg", 0, 0, 1000, 600, 1000, 600, false, 0, "full/max/0/default.jpg"},
      {"square", "max", "0", "default.png", 200, 0, 600, 600, 600, 600, false, 0, "200,0,600,600/max/0/default.png"},
      {"0,0,512,512", "512,", "0", "default.jpg", 0, 0, 512, 512, 512, 512, false, 0, "0,0,512,512/max/0/default.jpg"},
      // A region past the edge is clipped to the image.
      {"512,512,512,512", "max", "0", "default.jpg", 512, 512, 488, 88, 488, 88, false, 0, "512,512,488,88/max/0/default.jpg"},
      {"pct:10,10,50,50", "max", "0", "gray.jpg", 100, 60, 500, 300, 500, 300, false, 0, "100,60,500,300/max/0/gray.jpg"},
      {"full", "500,", "0", "default.jpg", 0, 0, 1000, 600, 500, 300, false, 0, "full/500,300/0/default.jpg"},
      {"full", ",300", "0", "default.jpg", 0, 0, 1000, 600, 500, 300, false, 0, "full/500,300/0/default.jpg"},
      {"full", "pct:25", "0", "default.jpg", 0, 0, 1000, 600, 250, 150, false, 0, "full/250,150/0/default.jpg"},
      {"full", "100,100", "0", "default.jpg", 0, 0, 1000, 600, 100, 100, false, 0, "full/100,100/0/default.jpg"},
      {"full", "!200,200", "0", "default.jpg", 0, 0, 1000, 600, 200, 120, false, 0, "full/200,120/0/default.jpg"},
      {"full", "!2000,2000", "0", "default.jpg", 0, 0, 1000, 600, 1000, 600, false, 0, "full/max/0/default.jpg"},
      {"full", "^!2000,2000", "0", "default.jpg", 0, 0, 1000, 600, 2000, 1200, false, 0, "full/^2000,1200/0/default.jpg"},
      {"full", "^2000,", "0", "default.jpg", 0, 0, 1000, 600, 2000, 1200, false, 0, "full/^2000,1200/0/default.jpg"},
      {"full", "^pct:150", "0", "default.jpg", 0, 0, 1000, 600, 1500, 900, false, 0, "full/^1500,900/0/default.jpg"},
      // "^max" grows to the limits: here maxArea.
      {"full", "^max", "0", "default.jpg", 0, 0, 1000, 600, 3162, 1897, false, 0, "full/^max/0/default.jpg"},
      {"full", "max", "!90", "bitonal.png", 0, 0, 1000, 600, 1000, 600, true, 90, "full/max/!90/bitonal.png"},
      {"full", "max", "360", "color.png", 0, 0, 1000, 600, 1000, 600, false, 0, "full/max/0/color.png"},
      {"full", "max", "270.0", "default.webp", 0, 0, 1000, 600, 1000, 600, false, 270, "full/max/270/default.webp"},
  };
  // For "^max" the area limit binds: sqrt(6,000,000 × 1000 / 600) ≈ 3162.3 gives width 3162, then
  // 3162 × 0.6 ≈ 1897. That is 5,998,314 pixels, with the width under 4000.
  for (const RequestCase& c : cases) {
    // The four segments joined as in an address, so a failure names its case.
    const std::string name = std::string(c.region) + "/" + c.size + "/" + c.rotation + "/" + c.quality_format;
    // This call passes true as its last argument and expects default.webp to resolve. The refusal
    // test passes false and expects default.webp to be refused; nothing else differs between the
    // two calls.
    const ResolvedImageRequest r =
        ResolveImageRequest(c.region, c.size, c.rotation, c.quality_format, 1000, 600, kLimits, true);
    // ASSERT ends the whole test at the first case with a wrong status, so a refused case's
    // operation is never compared; the problem text is printed to show why.
    ASSERT_EQ(r.status, 200) << name << ": " << r.problem;
    const ImageOperation& op = r.operation;
    // The six numbers are compared as one vector, so a single message shows the whole cut and
    // size.
    EXPECT_EQ((std::vector<std::uint32_t>{op.x, op.y, op.width, op.height, op.out_width, op.out_height}),
              (std::vector<std::uint32_t>{c.x, c.y, c.width, c.height, c.out_width, c.out_height}))
        << name;
    EXPECT_EQ(op.mirror, c.mirror) << name;
    EXPECT_EQ(op.rotation, c.rotation_degrees) << name;
    EXPECT_EQ(op.canonical, c.canonical) << name;
  }
}

// On 8000 x 2000, "max" is held by the width limit: the factor 4000 / 8000 = 0.5 gives 4000 x
// 1000. That area of 4,000,000 is under the area limit. The canonical path still says "max"
// although the output is smaller than the image.
TEST(ImageRequest, MaxStaysWithinTheLimits) {
  const ResolvedImageRequest r =
      ResolveImageRequest("full", "max", "0", "default.jpg", 8000, 2000, kLimits, false);
  ASSERT_EQ(r.status, 200) << r.problem;
  EXPECT_EQ(r.operation.out_width, 4000u);
  EXPECT_EQ(r.operation.out_height, 1000u);
  EXPECT_EQ(r.operation.canonical, "full/max/0/default.jpg");
}

TEST(ImageRequest, RefusesWhatIsMalformedOutOfRangeOrNotBuilt) {
  struct Refusal {
    const char *region, *size, *rotation, *quality_format;
    int status;
  };
  // Each case must give 400 with a non-empty problem, on a 1000 x 600 image. "1000,0,10,10" starts
  // just past the last column, and "^3000,3000" is 9,000,000 pixels against 6,000,000. The last
  // two size cases ask for sides that cannot fit the 32-bit fields of ImageOperation. "1e3" shows
  // that exponent notation is not a number here.
  const Refusal cases[] = {
      {"", "max", "0", "default.jpg", 400},
      {"0,0,10", "max", "0", "default.jpg", 400},
      {"0,0,10,10,10", "max", "0", "default.jpg", 400},
      {"-1,0,10,10", "max", "0", "default.jpg", 400},
      {"0,0,0,10", "max", "0", "default.jpg", 400},
      {"1000,0,10,10", "max", "0", "default.jpg", 400},  // starts outside
      {"pct:100,0,10,10", "max", "0", "default.jpg", 400},
      {"pct:a,0,10,10", "max", "0", "default.jpg", 400},
      {"0,0,1e3,10", "max", "0", "default.jpg", 400},
      {"full", "", "0", "default.jpg", 400},
      {"full", ",", "0", "default.jpg", 400},
      {"full", "0,", "0", "default.jpg", 400},
      {"full", "!100,", "0", "default.jpg", 400},
      {"full", "2000,", "0", "default.jpg", 400},  // larger than the region without "^"
      {"full", "pct:101", "0", "default.jpg", 400},
      {"full", "pct:0", "0", "default.jpg", 400},
      {"full", "^5000,", "0", "default.jpg", 400},      // over maxWidth
      {"full", "^3000,3000", "0", "default.jpg", 400},  // over maxArea
      {"full", "^pct:44444444444448", "0", "default.jpg", 400},  // beyond any whole size
      {"0,0,1,1000", "^2147483647,", "0", "default.jpg", 400},
      {"full", "max", "361", "default.jpg", 400},
      {"full", "max", "-90", "default.jpg", 400},
      {"full", "max", "x", "default.jpg", 400},
      {"full", "max", "45", "default.jpg", 400},  // only quarter turns
      {"full", "max", "0", "native.jpg", 400},
      {"full", "max", "0", "default.tif", 400},
      {"full", "max", "0", "default.webp", 400},  // not available here
      {"full", "max", "0", "default", 400},
  };
  for (const Refusal& c : cases) {
    const std::string name = std::string(c.region) + "/" + c.size + "/" + c.rotation + "/" + c.quality_format;
    const ResolvedImageRequest r =
        ResolveImageRequest(c.region, c.size, c.rotation, c.quality_format, 1000, 600, kLimits, false);
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_FALSE(r.problem.empty()) << name;
  }
}

// Formatting may use only lowercase hex digits and dots, whatever bytes the path holds: a space, a
// non-ASCII letter, an escaped slash, or a code with angle brackets. Parsing the text back must
// give every field unchanged, including an empty code and a non-zero root and page.
TEST(PageIdentifier, RoundTripsWithUnreservedCharactersOnly) {
  const PageIdentifier ids[] = {{0, "10/10001.tif", 0, ""},
                                {3, "a b/ü%2F/x.tif", 41, ""},
                                {1, "x.tif", 2, "<x.tif>20261213040000"}};
  for (const PageIdentifier& id : ids) {
    const std::string text = FormatPageIdentifier(id);
    // find_first_not_of returns npos only when every character is in the allowed set.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef."), std::string::npos) << text;
    const std::optional<PageIdentifier> back = ParsePageIdentifier(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->root, id.root);
    EXPECT_EQ(back->relative_path, id.relative_path);
    EXPECT_EQ(back->page, id.page);
    EXPECT_EQ(back->code, id.code);
  }
}

TEST(PageIdentifier, RefusesMalformedOrEscapingPaths) {
  // Writes each byte as two lowercase hex digits, high nibble first, as identifiers are written,
  // so the path cases below can be given as plain text. An identifier is the hex of "root/relative
  // path", a dot, the page and optionally a dot and a code. Each case breaks one of these parts,
  // or names a path that is empty, has an empty, "." or ".." segment, or holds a NUL byte.
  auto hex = [](std::string_view text) {
    std::string out;
    for (unsigned char c : BytesOf(text)) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  };
  // The NUL case is built with an explicit length of 5, since a string made from the literal alone
  // would stop at the NUL.
  const std::string cases[] = {
      "",
      "302f78",                 // no page
      "302f78.",                // empty page
      "302f78.x",               // page not a number
      "302f7.0",                // odd digits
      "302F78.0",               // capitals are not ours
      "302f78.0.",              // empty code
      hex("x") + ".0",          // no root
      hex("a/x") + ".0",        // root not a number
      hex("0/") + ".0",         // empty path
      hex("0//x") + ".0",       // empty segment
      hex("0//etc/passwd") + ".0",
      hex("0/../x") + ".0",
      hex("0/a/../../x") + ".0",
      hex("0/./x") + ".0",
      hex(std::string("0/a\0b", 5)) + ".0",
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParsePageIdentifier(text)) << text;
}

// Roots are tried in list order and the first that holds the path wins: "/srv/b/c/x.tif" lies
// under both "/srv/b" and "/srv" and is named by root 2 with "c/x.tif". A root holds only paths
// that continue it at a separator, so "/srv/bb/x.tif" passes over "/srv/b" to "/srv", giving root
// 3 and "bb/x.tif". A root itself is no file, and a path under no root, the empty one included,
// gives nullopt.
TEST(PageIdentifier, NamesTheFirstRootThatHoldsTheFile) {
  const std::vector<std::string> roots = {"/srv/a", "", "/srv/b", "/srv"};
  EXPECT_EQ(IdentifyFile("/srv/b/c/x.tif", roots, 2)->root, 2u);
  EXPECT_EQ(IdentifyFile("/srv/b/c/x.tif", roots, 2)->relative_path, "c/x.tif");
  EXPECT_EQ(IdentifyFile("/srv/bb/x.tif", roots, 0)->root, 3u);
  EXPECT_EQ(IdentifyFile("/srv/bb/x.tif", roots, 0)->relative_path, "bb/x.tif");
  EXPECT_FALSE(IdentifyFile("/srv", roots, 0));
  EXPECT_FALSE(IdentifyFile("/other/x.tif", roots, 0));
}

TEST(JsonText, EscapesAndKeepsTheDocumentValid) {
  const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"http://host/a/b?x=1&y=2", "\"http://host/a/b?x=1&y=2\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\n\t\x01\x1f\x7f", 5), "\"\\n\\t\\u0001\\u001f\x7f\""},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x93\x84", "\"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x93\x84\""},
      {"bad\xFF\xC3", "\"bad" + fffd + fffd + "\""},
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},                  // overlong
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},       // a surrogate
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
      {"\xE2\x82.tif", "\"" + fffd + ".tif\""},                  // a cut sequence
  };
  for (const auto& [text, json] : cases) {
    EXPECT_EQ(JsonText(nlohmann::ordered_json(text)), json) << json;
  }
}

// Replacement reaches strings inside arrays and nested objects. Members keep the order
// ordered_json was given, z before a. The text is compact, with no spaces.
TEST(JsonText, ReplacesInNestedDocumentsAndKeepsMemberOrder) {
  nlohmann::ordered_json document = {{"z", 1}, {"a", nlohmann::ordered_json::array({"x\xFFy"})}};
  document["m"] = {{"label", "\xC3"}};
  EXPECT_EQ(JsonText(document),
            "{\"z\":1,\"a\":[\"x\xEF\xBF\xBDy\"],\"m\":{\"label\":\"\xEF\xBF\xBD\"}}");
}

// Which Accept-Encoding values take gzip: a quality of 0 refuses it, "*" stands for it
// when it is not named.
TEST(JsonReply, GzipOnlyWhereAcceptEncodingTakesIt) {
  // Tokens compare without regard to case, and x-gzip counts as gzip. A named gzip decides by its
  // own quality wherever it stands, so "*, gzip;q=0" and "gzip;q=0, *" both refuse. Only when gzip
  // is not named does "*" decide, accepting at any non-zero quality, as in "br;q=1, *;q=0.1". An
  // empty header, or identity alone, gives no gzip.
  const std::pair<const char*, bool> cases[] = {
      {"gzip", true},           {"deflate, gzip", true},  {"GZIP;q=0.5", true},  {"x-gzip", true},
      {"gzip;q=0", false},      {"gzip; q=0.0", false},   {"deflate, br", false}, {"", false},
      {"identity", false},      {"*", true},              {"*, gzip;q=0", false}, {"*;q=0", false},
      {"gzip;q=0, *", false},   {"br;q=1, *;q=0.1", true},
  };
  for (const auto& [header, gzip] : cases) EXPECT_EQ(AcceptsGzip(header), gzip) << header;
}

TEST(JsonReply, MediaTypeFollowsAccept) {
  constexpr char kContext[] = "http://iiif.io/api/presentation/3/context.json";
  // The linked type is application/ld+json with the context passed in as its quoted profile.
  const std::string linked = std::string("application/ld+json;profile=\"") + kContext + "\"";
  struct Case {
    const char* accept;
    bool linked_default;
    std::string type;
  } cases[] = {
      {"", true, linked},
      {"*/*", true, linked},
      {"application/json", true, "application/json"},
      {"Application/LD+JSON, application/json", true, linked},
      {"", false, "application/json"},
      {"application/ld+json", false, linked},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonMediaType(c.accept, kContext, c.linked_default), c.type) << c.accept;
}

}  // namespace
}  // namespace lumo::converter
