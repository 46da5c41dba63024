// Corrupt files, descriptors and requests side by side.
#include "tests/converter/converter_fixture.h"

namespace lumo::testing {
namespace {

// Returns the bytes with the value of the first directory entry carrying tag replaced. It reads
// the file as little-endian, takes the first directory's offset from bytes 4 to 7 and its entry
// count from the two bytes there, then walks 12-byte entries after that count. For a directory at
// 8, entry 1 starts at 8 + 2 + 12 = 22, its tag is at 22 and its value at 30 and 31. A missing tag
// records a test failure and hands the bytes back unchanged.
std::string WithTag(std::string bytes, std::uint16_t tag, std::uint16_t value) {
  auto u16 = [&bytes](size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  size_t ifd = static_cast<std::uint32_t>(u16(4)) | (static_cast<std::uint32_t>(u16(6)) << 16);
  const std::uint16_t count = u16(ifd);
  for (std::uint16_t i = 0; i < count; ++i) {
    size_t entry = ifd + 2 + 12u * i;
    if (u16(entry) == tag) {
      // Only the first two bytes of the entry's value field change, which is where a single short
      // value sits in a little-endian file.
      bytes[entry + 8] = static_cast<char>(value & 0xFF);
      bytes[entry + 9] = static_cast<char>(value >> 8);
      return bytes;
    }
  }
  ADD_FAILURE() << "no tag " << tag;
  return bytes;
}

// Each corrupt file is requested in turn, and the good file is requested after every one, so a
// failure that leaves the converter unable to serve the next request shows at once.
TEST_F(Converter, CorruptTiffsAnswer500AndTheNextRequestIsServed) {
  const std::string good = Image("good.tif");
  WriteTiff(good, {Page(64, 48, 1, testing::kTiffCcittG4, TiffPattern::kChecker)});
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header-only and half-length copies below are cut from these bytes, so the bytes must hold
  // more than a header.
  ASSERT_GT(bytes.size(), 64u);

  std::vector<std::pair<std::string, std::string>> corrupt = {
      {"header_only.tif", bytes.substr(0, 8)},
      {"bad_ifd.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8) + "garbage"},
      {"no_pixels.tif", testing::TiffWithoutPixels(64, 48)},
      {"truncated.tif", bytes.substr(0, bytes.size() / 2)},
  };
  // A compression scheme nobody knows, and a bit depth libvips does not read.
  corrupt.emplace_back("unknown_compression.tif", WithTag(bytes, 259, 0x7777));
  // Tags 259 and 258 are the TIFF compression and bits-per-sample tags.
  corrupt.emplace_back("odd_depth.tif", WithTag(bytes, 258, 13));
  for (const auto& [name, content] : corrupt) {
    SCOPED_TRACE(name);
    dir_.Write("images/" + name, content);
    Answer answer = Get(Image(name));
    // A truncated file may still hold a readable directory: then its pixels fail.
    EXPECT_TRUE(answer.status == 500 || answer.status == 404) << answer.status;
    // Every other corrupt file must fail as a server error, not as a missing page.
    if (name != "truncated.tif") {
      EXPECT_EQ(answer.status, 500);
    }
    ExpectPageIs(Get(good), good, 0, 1, 0);
  }
}

TEST_F(Converter, AFailureLineNamesOnlyItsOwnCause) {
  // libvips's error buffer is shared by the process: what another request left there
  // must not show in this request's line.
  dir_.Write("images/no_pixels.tif", testing::TiffWithoutPixels(64, 48));
  WriteTiff(Image("good.tif"), {Page(64, 48, 8, testing::kTiffLzw, TiffPattern::kGradient)});
  std::string bytes;
  {
    std::ifstream in(Image("good.tif"), std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  dir_.Write("images/odd_compression.tif", WithTag(bytes, 259, 0x7777));
  Get(Image("good.tif"));  // libvips is started
  vips_error("another request", "%s", "its stale message");
  ::testing::internal::CaptureStderr();
  // Two failing requests run in a row, so the second must not carry the first's reason either.
  EXPECT_EQ(Get(Image("no_pixels.tif")).status, 500);
  EXPECT_EQ(Get(Image("odd_compression.tif")).status, 500);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Cleared after the capture so the planted message cannot reach later tests.
  vips_error_clear();
  EXPECT_EQ(log.find("stale"), std::string::npos) << log;
  const size_t line_end = log.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::string first = log.substr(0, line_end), second = log.substr(line_end + 1);
  // Each names the file and libtiff's reason for it, and nothing of the other.
  EXPECT_NE(first.find("no_pixels.tif\" page 0: undecodable page: libvips cannot "),
            std::string::npos) << first;
  EXPECT_NE(first.find("(TIFFReadEncodedStrip: Read error"), std::string::npos) << first;
  // 30583 is 0x7777, the compression written into the other file, so its absence here shows the
  // first line holds nothing of the second request.
  EXPECT_EQ(first.find("30583"), std::string::npos) << first;
  EXPECT_NE(second.find("odd_compression.tif\" page 0: undecodable page: "), std::string::npos)
      << second;
  EXPECT_NE(second.find("30583"), std::string::npos) << second;  // the unknown scheme
  // Exactly two newlines: each failure writes one line, and the planted message writes none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// Counts the entries of /proc/self/fd, one per open descriptor. Any descriptor the listing itself
// holds is counted on every call, so the difference between two counts is unaffected.
size_t OpenDescriptors() {
  size_t count = 0;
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
  // Taken after the first request, so descriptors libvips keeps for the process are already
  // counted and only those left behind by a request would raise the count.
  const size_t before = OpenDescriptors();
  // Five rounds of every outcome (served, resized, missing page, undecodable file, another format,
  // unsupported type) make a descriptor lost on any one path raise the count by at least five.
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
        // Threads start on different pages: thread 2 asks for pages 2, 0, 1, 2, 0, 1, so the
        // threads do not all ask for the same page in step.
        size_t page = static_cast<size_t>(t + i) % 3;
        // Each request has its own FakeServer, so only the converter behind HttpExtensionProc is
        // shared between threads.
        FakeServer server({.path_info = "/getImage",
                           .query = "filename=" + Escape(tiff) + "&page=" + std::to_string(page),
                           .variables = {{"SERVER_PORT", "80"}}});
        HttpExtensionProc(server.ecb());
        // A bad status or a body that differs from the serial answer counts as wrong; the counter
        // is atomic because every thread updates it.
        if (server.http_status() != 200 || server.body != expected[page]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}


}  // namespace
}  // namespace lumo::testing
