// The stand-in image library build/CRDE2000.DLL on valid TIFF files that the test makes
// itself, written with libtiff (tests/support/tiff_writer.h) and byte by byte
// (tiff_bytes.h): the right answers, also through the bridge and from many threads.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "imagelib/bridge.h"
#include "platform/files.h"
#include <gtest/gtest.h>

#include "tests/imagelib/standin_fixture.h"
#include "tests/imagelib/tiff_bytes.h"
#include "tests/support/file_helpers.h"
#include "tests/support/tiff_writer.h"

namespace lumo::testing {
namespace {

struct WrittenCase {
  const char* name;
  std::vector<TiffPage> pages;
  TiffOptions options;
  Answer expected;
};

// Covers both byte orders, classic files and BigTIFF, each named compression, several pages, and
// directories marked reduced-resolution. Two tests share this list: one reads the files one after
// another, the other reads them from eight threads.
std::vector<WrittenCase> WrittenCorpus() {
  TiffOptions le;
  TiffOptions be;
  be.big_endian = true;
  TiffOptions big_le;
  big_le.big_tiff = true;
  // Copied from big_le, so it keeps big_tiff and only adds big-endian order.
  TiffOptions big_be = big_le;
  big_be.big_endian = true;
  TiffPage gray{64, 48, kTiffNone, 8};
  TiffPage lzw{640, 480, kTiffLzw, 8};
  TiffPage packbits{200, 100, kTiffPackBits, 8};
  TiffPage g4{1728, 2200, kTiffCcittG4, 1, TiffPattern::kStripes};
  TiffPage g3{1728, 1100, kTiffCcittG3, 1, TiffPattern::kChecker};
  TiffPage rgb{33, 17, kTiffDeflate, 24};
  TiffPage reduced{32, 24, kTiffNone, 8, TiffPattern::kGradient, true};
  // The pages differ in size and compression. The expected answer takes width, height and
  // compression from the first page and still counts all three pages.
  std::vector<TiffPage> mixed = {TiffPage{100, 200, kTiffLzw, 8}, TiffPage{300, 50, kTiffNone, 8},
                                 g4};
  // Each answer reads: result code, width, height, compression code, page count, then 8 for 8-bit
  // and 24-bit pages or 1 for 1-bit fax pages. The PackBits code 32773 shows as -32763, the same
  // 16 bits taken as signed (32773 - 65536). The result is -3 when no directory counts as a page.
  return {
      {"one page little-endian", {gray}, le, {0, 64, 48, 1, 1, 8}},
      {"ten pages little-endian", SamePages(10, gray), le, {0, 64, 48, 1, 10, 8}},
      {"one page big-endian", {gray}, be, {0, 64, 48, 1, 1, 8}},
      {"ten pages big-endian LZW", SamePages(10, lzw), be, {0, 640, 480, 5, 10, 8}},
      {"LZW", {lzw}, le, {0, 640, 480, 5, 1, 8}},
      {"PackBits", SamePages(3, packbits), le, {0, 200, 100, -32763, 3, 8}},
      {"CCITT G4", SamePages(2, g4), le, {0, 1728, 2200, 4, 2, 1}},
      {"CCITT G4 big-endian", {g4}, be, {0, 1728, 2200, 4, 1, 1}},
      {"CCITT G3", {g3}, le, {0, 1728, 1100, 3, 1, 1}},
      {"RGB Deflate", {rgb}, le, {0, 33, 17, 8, 1, 8}},
      {"BigTIFF little-endian", SamePages(10, gray), big_le, {0, 64, 48, 1, 10, 8}},
      {"BigTIFF big-endian", SamePages(4, packbits), big_be, {0, 200, 100, -32763, 4, 8}},
      {"first page decides the answer", mixed, le, {0, 100, 200, 5, 3, 8}},
      {"reduced-resolution directory not counted", {gray, reduced, gray}, le, {0, 64, 48, 1, 2, 8}},
      {"reduced-resolution directory first", {reduced, lzw, lzw}, le, {0, 640, 480, 5, 2, 8}},
      {"only reduced-resolution directories", {reduced, reduced}, le, {-3, 0, 0, 0, 0, 0}},
  };
}

TEST_F(StandInTest, FilesWrittenWithLibtiff) {
  // Every case rewrites the same path, so each Ask reads only the file just written. SCOPED_TRACE
  // names the case in any failure.
  for (const WrittenCase& c : WrittenCorpus()) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "written.tif";
    WriteTiff(path, c.pages, c.options);
    EXPECT_EQ(Ask(path), c.expected);
  }
}

TEST_F(StandInTest, BridgeNamesTheCompression) {
  ASSERT_TRUE(LoadImageLibrary(LUMO_STANDIN_LIBRARY, "getinfo"));
  struct Case {
    TiffPage page;
    const char* name;
  };
  const Case kCases[] = {
      {{64, 48, kTiffNone, 8}, "NONE"},
      {{64, 48, kTiffLzw, 8}, "LZW"},
      {{64, 48, kTiffPackBits, 8}, "PACKBITS"},
      {{64, 48, kTiffCcittG4, 1}, "FAXCCITT4"},
      {{64, 48, kTiffCcittG3, 1}, "FAXCCITT3"},
      {{64, 48, kTiffDeflate, 8}, "UNKNOWN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ / "page.tif";
    WriteTiff(path, SamePages(7, c.page));
    // Outputs start at zero, so a call that leaves one unwritten cannot pass by chance.
    std::int32_t first = 0, second = 0;
    std::string compression;
    std::int16_t pages = 0;
    std::uint16_t extra = 0;
    EXPECT_TRUE(GetImageInfo(path, 0, first, second, compression, pages, extra));
    EXPECT_EQ(compression, c.name);
    EXPECT_EQ(first, 64);
    EXPECT_EQ(second, 48);
    EXPECT_EQ(pages, 7);
  }
  ImageLibraryShutDown();
}

TEST_F(StandInTest, FilesBuiltByteByByte) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    // The same answers must come back in both byte orders. A directory with NewSubfileType (254)
    // set to 1 is left out of the count, later directories of other sizes still count, and width
    // and height come from the first directory.
    EXPECT_EQ(AskBytes(ClassicTiff(big_endian, {GrayPage(8, 8)})), (Answer{0, 8, 8, 1, 1, 8}));
    EXPECT_EQ(AskBytes(ClassicTiff(big_endian, {GrayPage(8, 8), GrayPage(4, 2), GrayPage(2, 2)})),
              (Answer{0, 8, 8, 1, 3, 8}));
    TiffEntry reduced{254, 4, 1};
    EXPECT_EQ(AskBytes(ClassicTiff(big_endian, {GrayPage(8, 8), GrayPage(4, 4, {reduced})})),
              (Answer{0, 8, 8, 1, 1, 8}));
    // NewSubfileType bits other than "reduced" (a page of a multi-page set) leave a page.
    TiffEntry page_bit{254, 4, 2};
    EXPECT_EQ(AskBytes(ClassicTiff(big_endian, {GrayPage(8, 8, {page_bit}), GrayPage(4, 4, {page_bit})})),
              (Answer{0, 8, 8, 1, 2, 8}));
  }
}

TEST_F(StandInTest, UnreadableNamesAndMissingOutputs) {
  // A missing file, a folder and an empty name all give -2 and leave every output at zero.
  EXPECT_EQ(Ask(dir_ / "missing.tif"), (Answer{-2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Ask(dir_.path()), (Answer{-2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Ask(""), (Answer{-2, 0, 0, 0, 0, 0}));
  Answer a;
  std::int32_t sixth = 0;
  // getinfo_ is called directly so the name can be null, which gives -1 rather than -2. Answer has
  // no field for the sixth output, so a local takes it.
  a.result = getinfo_(nullptr, 0, &a.first, &a.second, &a.compression, &sixth, &a.pages, &a.extra);
  EXPECT_EQ(a, (Answer{-1, 0, 0, 0, 0, 0}));
  std::string path = dir_ / "page.tif";
  WriteTiff(path, {TiffPage{}});
  EXPECT_EQ(getinfo_(path.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // A FIFO would block a plain open; the stand-in refuses it at once.
  std::string fifo = dir_ / "fifo.tif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Ask(fifo).result, -2);
}

TEST_F(StandInTest, BackslashesAreSeparators) {
  std::filesystem::create_directory(dir_ / "12");
  WriteTiff(dir_ / "12/12345.tif", SamePages(2, TiffPage{}));
  // The backslashed name finds the file written with slashes. The answer also shows that a default
  // TiffPage reads as 64 by 48, uncompressed, 8 bits.
  EXPECT_EQ(Ask(dir_.path() + "\\12\\12345.tif"), (Answer{0, 64, 48, 1, 2, 8}));
}

TEST_F(StandInTest, ManyThreadsAtOnceGetTheSameAnswers) {
  std::vector<std::pair<std::string, Answer>> files;
  int index = 0;
  for (const WrittenCase& c : WrittenCorpus()) {
    std::string path = dir_ / ("file" + std::to_string(index++) + ".tif");
    WriteTiff(path, c.pages, c.options);
    files.emplace_back(path, c.expected);
  }
  // The second directory of loop.tif links back to the first. The expected count of 2 means the
  // walk stops at the repeat instead of going round again.
  std::string loop = dir_ / "loop.tif";
  TiffDirectory back = GrayPage(8, 8);
  back.next_index = 0;
  WriteFile(loop, ClassicTiff(false, {GrayPage(8, 8), back}));
  files.emplace_back(loop, Answer{0, 8, 8, 1, 2, 8});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Eight threads each read every file ten times, each starting at its own offset t, so different
  // threads ask about different files at the same moment. All threads add to wrong, which is why
  // it is atomic.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
          const auto& [path, expected] = files[(i + static_cast<std::size_t>(t)) % files.size()];
          if (!(Ask(path) == expected)) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(StandInTest, ExportsOnlyGetinfo) {
  // nm lists the dynamic symbols the library defines. Its errors go to /dev/null, and a nonzero
  // exit status skips the test instead of failing it.
  std::string command = "nm -D --defined-only " + std::string(LUMO_STANDIN_LIBRARY) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  if (status != 0) GTEST_SKIP() << "nm is not available";
  std::vector<std::string> symbols;
  for (const std::string& line : SplitLines(output)) {
    // The symbol name is the text after the last space. With no space, npos + 1 wraps to 0 and the
    // whole line is kept.
    std::string name = line.substr(line.find_last_of(' ') + 1);
    symbols.push_back(name);
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"getinfo"}) << output;
}

}  // namespace
}  // namespace lumo::testing
