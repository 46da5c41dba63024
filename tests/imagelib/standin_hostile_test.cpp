// The stand-in image library build/CRDE2000.DLL on hostile files: broken headers,
// directories past the end, directory loops, absurd sizes, every truncation, random
// damage and a file changing while it is read. Every answer must be right or negative,
// never a crash (the suite runs under AddressSanitizer too), a print or a leak.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/imagelib/standin_fixture.h"
#include "tests/imagelib/tiff_bytes.h"
#include "tests/support/file_helpers.h"
#include "tests/support/tiff_writer.h"

namespace lumo::testing {
namespace {

using namespace std::string_literals;

TEST_F(StandInTest, BrokenHeadersAreRefused) {
  const std::string kCases[] = {
      "",
      "II",
      "II*",
      "II*\0"s,
      "II*\0\x08\0\0"s,
      "II*\0\x08\0\0\0"s,
      "MM\0*\0\0\0\0"s,
      "MM\0*\0\0\0\x08"s,
      "II+\0\x08\0\0\0\0\0\0\0\0\0\0\0"s,  // BigTIFF version, bad header
      std::string(30, '\0'),
      std::string(100, 'I'),
      "GIF89a this is no TIFF file at all, not even close",
      "\x89PNG\r\n\x1a\n not a tiff either",
  };
  for (const std::string& bytes : kCases) {
    Answer a = AskBytes(bytes);
    EXPECT_EQ(a, (Answer{-2, 0, 0, 0, 0, 0})) << ::testing::PrintToString(bytes);
  }
}

TEST_F(StandInTest, FirstDirectoryPastTheEndIsRefused) {
  for (std::uint32_t offset : {4000u, 0xFFFFFFF0u, 0xFFFFFFFFu, 3u}) {
    Answer a = AskBytes(ClassicTiff(false, {GrayPage(8, 8)}, offset));
    EXPECT_LT(a.result, 0) << offset << " " << a;
    ExpectSane(a, std::to_string(offset));
  }
}

TEST_F(StandInTest, LaterDirectoryPastTheEndEndsTheCount) {
  TiffDirectory first = GrayPage(8, 8);
  first.next_offset = 5000;
  EXPECT_EQ(AskBytes(ClassicTiff(false, {first})), (Answer{0, 8, 8, 1, 1, 8}));
  TiffDirectory second = GrayPage(8, 8);
  second.next_offset = 0xFFFFFFFE;
  EXPECT_EQ(AskBytes(ClassicTiff(true, {GrayPage(8, 8), second})), (Answer{0, 8, 8, 1, 2, 8}));
}

TEST_F(StandInTest, DirectoryLoopsEndTheCount) {
  TiffDirectory self = GrayPage(8, 8);
  self.next_index = 0;
  EXPECT_EQ(AskBytes(ClassicTiff(false, {self})), (Answer{0, 8, 8, 1, 1, 8}));
  TiffDirectory back = GrayPage(8, 8);
  back.next_index = 0;
  EXPECT_EQ(AskBytes(ClassicTiff(false, {GrayPage(8, 8), GrayPage(8, 8), back})),
            (Answer{0, 8, 8, 1, 3, 8}));
  TiffDirectory to_middle = GrayPage(8, 8);
  to_middle.next_index = 1;
  EXPECT_EQ(AskBytes(ClassicTiff(true, {GrayPage(8, 8), GrayPage(8, 8), to_middle})),
            (Answer{0, 8, 8, 1, 3, 8}));
}

TEST_F(StandInTest, HugeAndZeroDimensions) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
  };
  for (Case c : {Case{0xFFFFFFFF, 0xFFFFFFFF}, Case{0x80000000, 8}, Case{8, 0x80000000},
                 Case{0, 8}, Case{8, 0}}) {
    Answer a = AskBytes(ClassicTiff(false, {GrayPage(c.width, c.height)}));
    EXPECT_LT(a.result, 0) << c.width << "x" << c.height << " " << a;
    ExpectSane(a, "");
  }
  // Within 31 bits the sizes are an answer, whatever the strips say; libtiff may also
  // refuse them. Either way nothing breaks.
  TiffEntry one_row_strips{278, 4, 1};
  TiffDirectory huge = GrayPage(0x7FFFFFFF, 0x7FFFFFFF, {one_row_strips});
  Answer a = AskBytes(ClassicTiff(false, {huge}));
  ExpectSane(a, "huge");
  if (a.result == 0) {
    EXPECT_EQ(a, (Answer{0, 0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 8}));
  }
  // Missing strip byte counts make libtiff estimate them, one per row.
  huge.entries.pop_back();
  ExpectSane(AskBytes(ClassicTiff(false, {huge})), "huge without byte counts");
}

TEST_F(StandInTest, DirectoryWithAbsurdEntryCount) {
  std::string bytes = ClassicTiff(false, {GrayPage(8, 8)});
  // The directory starts right after header and pixels; claim 65535 entries.
  bytes[8 + 64] = '\xFF';
  bytes[8 + 64 + 1] = '\xFF';
  ExpectSane(AskBytes(bytes), "65535 entries");
}

TEST_F(StandInTest, MorePagesThanSixteenBitsHoldAreRefused) {
  std::vector<TiffDirectory> pages(40000, GrayPage(2, 2));
  Answer a = AskBytes(ClassicTiff(false, pages));
  EXPECT_EQ(a, (Answer{-4, 0, 0, 0, 0, 0}));
}

TEST_F(StandInTest, PagesOfAFullSixteenBitCountAreCounted) {
  std::vector<TiffDirectory> pages(32767, GrayPage(2, 2));
  EXPECT_EQ(AskBytes(ClassicTiff(false, pages)), (Answer{0, 2, 2, 1, 32767, 8}));
}

TEST_F(StandInTest, EveryTruncationAnswersSanely) {
  std::vector<std::string> sources;
  sources.push_back(ClassicTiff(false, {GrayPage(8, 8), GrayPage(4, 4), GrayPage(2, 2)}));
  sources.push_back(ClassicTiff(true, {GrayPage(8, 8), GrayPage(4, 4)}));
  std::string written = dir_ / "written.tif";
  TiffOptions big;
  big.big_tiff = true;
  big.big_endian = true;
  WriteTiff(written, SamePages(3, TiffPage{16, 16, kTiffLzw, 8}), big);
  sources.push_back(ReadFile(written));
  WriteTiff(written, SamePages(3, TiffPage{16, 16, kTiffCcittG4, 1}));
  sources.push_back(ReadFile(written));
  for (const std::string& source : sources) {
    for (std::size_t length = 0; length <= source.size(); ++length) {
      ExpectSane(AskBytes(source.substr(0, length)), "length " + std::to_string(length));
    }
  }
}

TEST_F(StandInTest, RandomDamageAnswersSanely) {
  std::vector<std::string> sources;
  sources.push_back(ClassicTiff(false, {GrayPage(8, 8), GrayPage(4, 4, {{254, 4, 1}}), GrayPage(2, 2)}));
  std::string written = dir_ / "written.tif";
  WriteTiff(written, SamePages(4, TiffPage{24, 24, kTiffPackBits, 8}));
  sources.push_back(ReadFile(written));
  TiffOptions big;
  big.big_tiff = true;
  WriteTiff(written, SamePages(3, TiffPage{24, 24, kTiffLzw, 24}), big);
  sources.push_back(ReadFile(written));
  std::mt19937 random(20240611);
  for (const std::string& source : sources) {
    for (int round = 0; round < 600; ++round) {
      std::string damaged = source;
      int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // Most damage where the structure is: the header and the directories.
        std::size_t at = random() % 2 ? random() % std::min<std::size_t>(16, damaged.size())
                                      : random() % damaged.size();
        damaged[at] = static_cast<char>(random());
      }
      ExpectSane(AskBytes(damaged), "round " + std::to_string(round));
    }
  }
}

TEST_F(StandInTest, FileChangingWhileReadNeverBreaks) {
  // Without a memory mapping a file shrunk under the reader is only a short read.
  std::string path = dir_ / "changing.tif";
  WriteTiff(path, SamePages(20, TiffPage{64, 48, kTiffLzw, 8}));
  std::string full = ReadFile(path);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);
    for (std::size_t i = 0; !stop; i = (i + 37) % full.size()) {
      if (ftruncate(fd, static_cast<off_t>(i)) != 0) break;
      if (pwrite(fd, full.data(), full.size(), 0) < 0) break;
    }
    close(fd);
  });
  for (int i = 0; i < 300; ++i) ExpectSane(Ask(path), "changing");
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace lumo::testing
