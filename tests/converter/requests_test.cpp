// Which requests the converter answers and how: roots, codes, refusals, caching, methods.
#include "tests/converter/converter_fixture.h"

namespace lumo::testing {
namespace {

TEST_F(Converter, PathsOutsideTheRootsAreForbidden) {
  const std::string outside = dir_.Path("outside/secret.tif");
  WriteTiff(outside, {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  WriteTiff(Image("inside.tif"), {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  std::filesystem::create_symlink(outside, Image("link.tif"));
  std::filesystem::create_directory_symlink(dir_.Path("outside"), Image("linkdir"));
  std::filesystem::create_symlink(dir_.Path("outside/none.tif"), Image("dangling.tif"));

  EXPECT_EQ(Get(outside).status, 403);
  EXPECT_EQ(Get(Images() + "/../outside/secret.tif").status, 403);
  EXPECT_EQ(Get(Images() + "\\..\\outside\\secret.tif").status, 403);
  EXPECT_EQ(Get(Image("link.tif")).status, 403);
  EXPECT_EQ(Get(Image("linkdir/secret.tif")).status, 403);
  EXPECT_EQ(Get("/etc/passwd").status, 403);
  EXPECT_EQ(Get("../outside/secret.tif").status, 403);
  // A missing folder tells nothing either.
  EXPECT_EQ(Get(dir_.Path("outside/missing/x.tif")).status, 403);
  EXPECT_EQ(Get(Image("linkdir/missing.tif")).status, 403);
  // The root's own name as a prefix of another folder is not inside it.
  std::filesystem::create_directories(Images() + "2");
  WriteTiff(Images() + "2/x.tif", {Page(10, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  EXPECT_EQ(Get(Images() + "2/x.tif").status, 403);

  // The query's own encoding of "/" and "." changes nothing: "%2F" is a "/".
  auto raw = [](const std::string& escaped_path) {
    return Call({.path_info = "/getImage",
                 .query = "filename=" + escaped_path,
                 .variables = {{"SERVER_PORT", "8080"}}});
  };
  EXPECT_EQ(raw(Escape(Images()) + "%2F%2E%2E%2Foutside%2Fsecret%2Etif").status, 403);
  EXPECT_EQ(raw(Escape(Images() + "/inside.tif")).status, 200);
  EXPECT_EQ(raw(Images() + "/inside.tif").status, 200);

  // Inside, through ".." and "\" separators, and through a link that stays inside.
  // While "sub" does not exist, the path does not resolve, nor does its folder.
  EXPECT_EQ(Get(Images() + "/sub/../inside.tif").status, 403);
  std::filesystem::create_directories(Image("sub"));
  EXPECT_EQ(Get(Images() + "/sub/../inside.tif").status, 200);
  EXPECT_EQ(Get(Images() + "\\inside.tif").status, 200);
  std::filesystem::create_symlink(Image("inside.tif"), Image("sub/alias.tif"));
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

  Configure("getsource=" + Images() + "\nSourceRoots= /nonexistent ; " + dir_.Path("outside") +
            "\\ ;;\n");
  EXPECT_EQ(Get(outside).status, 200);
  EXPECT_EQ(Get(Image("b.tif")).status, 200);

  // No root at all: nothing is served.
  Configure("noimagepath=/x.png\r\n");
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  EXPECT_EQ(Get(Image("missing.tif")).status, 403);
  std::filesystem::remove(dir_.Path("pixconv.inf"));
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  // An empty value configures nothing; the first matching line wins.
  Configure("getsource=\r\ngetsource=" + Images() + "\r\n");
  EXPECT_EQ(Get(Image("b.tif")).status, 403);
  Configure("GETSOURCE=" + Images() + "\r\ngetsource=/nonexistent\r\n");
  EXPECT_EQ(Get(Image("b.tif")).status, 200);
}

TEST_F(Converter, Port443NeedsAValidCodeForTheFileName) {
  const std::string tiff = Image("12345_a.tif");
  WriteTiff(tiff, {Page(20, 10, 8, testing::kTiffNone, TiffPattern::kGradient)});
  const std::string windows_path = Images() + "\\12345_a.tif";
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
  EXPECT_EQ(Get(windows_path, "&page=0&Security=" + Escape(MakeSecurityCode("12345_A.TIF")), "443")
                .status,
            200);
  // On other ports the code is not examined.
  EXPECT_EQ(Get(tiff, "&page=0", "80").status, 200);
  EXPECT_EQ(Get(tiff, "&page=0&Security=garbage", "8443").status, 200);
  // The valid code made a grant for the name: the cookie alone lets the picture through,
  // the original file too, and wins over an expired code.
  const std::string set = answer.Header("Set-Cookie");
  ASSERT_TRUE(set.starts_with("lumogrant_")) << answer.headers;
  const std::map<std::string, std::string> cookie = {{"HTTP_COOKIE", set.substr(0, set.find(';'))}};
  for (const std::string& extra :
       {std::string("&page=0"), std::string("&original=1"),
        "&Security=" + Escape(MakeSecurityCodeAt("12345_a.tif", Now() - 0.02))}) {
    const Answer granted = Get(tiff, extra, "443", cookie);
    EXPECT_EQ(granted.status, 200) << extra;
    EXPECT_EQ(granted.Header("Set-Cookie"), "") << extra;
  }
}

TEST_F(Converter, PagesPastTheEndAndMalformedFieldsAreRefused) {
  const std::string tiff = Image("three.tif");
  WriteTiff(tiff, testing::SamePages(3, Page(20, 10, 1, testing::kTiffCcittG4, TiffPattern::kChecker)));
  EXPECT_EQ(Get(tiff, "&page=2").status, 200);
  Answer past = Get(tiff, "&page=3");
  EXPECT_EQ(past.status, 404);
  EXPECT_EQ(past.Header("Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(past.Header("Cache-Control"), "no-store");
  EXPECT_FALSE(past.body.empty());
  EXPECT_EQ(Get(tiff, "&page=999999999").status, 404);
  for (const char* bad : {"-1", "x", "1.0", "0x1", "1234567890"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Get(tiff, std::string("&page=") + bad).status, 400);
  }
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
  EXPECT_EQ(modified.size(), 29u);
  EXPECT_EQ(modified.substr(25), " GMT");
  EXPECT_EQ(first.Header("Cache-Control"), "private, max-age=86400");

  Answer again = Get(tiff, "&page=1", "8080", {{"HTTP_IF_NONE_MATCH", etag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.Header("Content-Type"), "");
  EXPECT_EQ(again.Header("Content-Length"), "");
  EXPECT_EQ(again.Header("ETag"), etag);
  EXPECT_EQ(again.Header("Cache-Control"), "private, max-age=86400");
  EXPECT_EQ(Get(tiff, "&page=1", "8080", {{"HTTP_IF_NONE_MATCH", "\"x\", W/" + etag}}).status, 304);
  EXPECT_EQ(Get(tiff, "&page=1", "8080", {{"HTTP_IF_MODIFIED_SINCE", modified}}).status, 304);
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
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    Answer answer = Call({.method = method,
                          .path_info = "/getImage",
                          .query = "filename=" + Escape(tiff),
                          .variables = {{"SERVER_PORT", "80"}}});
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(answer.Header("Allow"), "GET, HEAD");
    EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
  }
}

TEST_F(Converter, TheBareMountAnswersLikeGetImage) {
  const std::string tiff = Image("bare.tif");
  WriteTiff(tiff, {Page(30, 20, 8, testing::kTiffNone, TiffPattern::kGradient)});
  for (const char* path : {"", "/", "/getImage", "/GETIMAGE"}) {
    SCOPED_TRACE(path);
    ExpectPageIs(Call({.path_info = path, .query = "filename=" + Escape(tiff)}), tiff, 0, 8, 0);
  }
  EXPECT_EQ(Call({.path_info = "/ShowImage", .query = "filename=" + Escape(tiff)}).status, 404);
}

TEST_F(Converter, HugePagesAreRefusedBeforeDecoding) {
  dir_.Write("images/huge.tif", testing::TiffWithoutPixels(10001, 10000));
  Answer answer = Get(Image("huge.tif"));
  EXPECT_EQ(answer.status, 413);
  // Exactly the limit passes the check (and then fails in decoding: there are no pixels).
  dir_.Write("images/limit.tif", testing::TiffWithoutPixels(10000, 10000));
  EXPECT_EQ(Get(Image("limit.tif")).status, 500);
  // A fax-like page whose square-pixel picture would exceed it: 8000 x 32000.
  dir_.Write("images/stretched.tif", testing::TiffWithoutPixels(8000, 8000, 400, 100));
  EXPECT_EQ(Get(Image("stretched.tif")).status, 413);
  // A thumbnail of it is small enough to be made (and then fails in decoding).
  EXPECT_EQ(Get(Image("stretched.tif"), "&width=100").status, 500);
  dir_.Write("images/square.tif", testing::TiffWithoutPixels(8000, 8000, 100, 100));
  EXPECT_EQ(Get(Image("square.tif")).status, 500);
}

// bytes (a little-endian classic TIFF) with the first directory's entry for tag, a SHORT
// or LONG of count 1, set to value.

}  // namespace
}  // namespace lumo::testing
