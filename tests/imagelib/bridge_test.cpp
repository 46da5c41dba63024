// The bridge's query (imagelib/bridge.h) against test libraries put in place of
// CRDE2000.DLL: the file checks, the library's answer, a missing library or entry, a
// library that raises.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/imagelib/bridge_fixture.h"

namespace lumo::testing {
namespace {

// A 29-byte file is refused before the library is asked: Calls() stays 0, and compression keeps
// the fixture's preset "before".
TEST_F(BridgeTest, TwentyNineByteFileGivesNoWithoutCallingTheLibrary) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "short.tif", FakeAnswer("result=0", 29));
  Info info = Query(dir_ / "short.tif");
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.compression, "before");
  EXPECT_EQ(Calls(), 0);
}

// 30 bytes reaches getinfo, so together with the test above this pins the smallest accepted size
// at 30.
TEST_F(BridgeTest, ThirtyByteFileReachesTheLibrary) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "exact.tif", FakeAnswer("result=0 first=1 pages=1", 30));
  Info info = Query(dir_ / "exact.tif");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(Calls(), 1);
}

TEST_F(BridgeTest, LibraryResultDecidesYesOrNo) {
  Install(LUMO_FAKE_GETINFO);
  struct Case {
    int result;
    bool ok;
  };
  // A result of 0 or above gives yes, and any negative result gives no. code=5 makes compression
  // "LZW" in every row.
  for (Case c : {Case{-1, false}, Case{0, true}, Case{1, true}, Case{32767, true},
                 Case{-32768, false}, Case{-100, false}}) {
    SCOPED_TRACE(c.result);
    WriteFile(dir_ / "answer.tif", FakeAnswer("result=" + std::to_string(c.result) + " code=5"));
    Info info = Query(dir_ / "answer.tif");
    EXPECT_EQ(info.ok, c.ok);
    // Compression is set after a negative answer too.
    EXPECT_EQ(info.compression, "LZW");
  }
}

// The space and ampersand in the name reach the library as they are. extra=65535 survives as an
// unsigned 16-bit value. fake_last_sixth is 0, so the bridge hands getinfo a sixth argument
// holding zero.
TEST_F(BridgeTest, OutputsComeFromTheLibraryInOrder) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "a b&c.tif",
            FakeAnswer("result=0 first=1728 second=2200 code=-32763 pages=12 extra=65535"));
  Info info = Query(dir_ / "a b&c.tif", 1234);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.first, 1728);
  EXPECT_EQ(info.second, 2200);
  EXPECT_EQ(info.compression, "PACKBITS");
  EXPECT_EQ(info.pages, 12);
  EXPECT_EQ(info.extra, 65535);
  EXPECT_EQ(FakeValue<std::int32_t>("fake_last_option"), 1234);
  EXPECT_EQ(FakeValue<std::int32_t>("fake_last_sixth"), 0);
  EXPECT_EQ(std::string(FakeValue<const char*>("fake_last_name")), dir_ / "a b&c.tif");
}

// Folders of 100 'd's are nested until the path is at least 400 characters long. The file name
// then fills it up to exactly 510, and one more character is refused without a call, so Calls()
// ends at 1.
TEST_F(BridgeTest, NameOfFiveHundredTenCharactersReachesTheLibraryLongerGivesNo) {
  Install(LUMO_FAKE_GETINFO);
  // Nested folders make a real path of the wanted length.
  std::string folder = dir_.path();
  while (folder.size() < 400) folder += "/" + std::string(100, 'd');
  std::filesystem::create_directories(folder);
  // The 1 subtracted accounts for the slash before the file name.
  std::string fits = folder + "/" + std::string(510 - folder.size() - 1, 'f');
  std::string too_long = fits + "g";
  ASSERT_EQ(fits.size(), 510u);
  WriteFile(fits, FakeAnswer("result=0"));
  WriteFile(too_long, FakeAnswer("result=0"));
  EXPECT_TRUE(Query(fits).ok);
  EXPECT_EQ(std::string(FakeValue<const char*>("fake_last_name")), fits);
  EXPECT_FALSE(Query(too_long).ok);
  EXPECT_EQ(Calls(), 1);
}

// Each attempt raises the same ErrorInvalid with the same message, so a failed load leaves nothing
// behind. A library installed afterwards is found by the next query.
TEST_F(BridgeTest, MissingLibraryRaisesTheSameErrorTwiceThenLoadsWhenPutInPlace) {
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0 pages=3"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      Query(dir_ / "page.tif");
      ADD_FAILURE() << "no exception";
    } catch (const ErrorInvalid& e) {
      EXPECT_EQ(std::string(e.what()), kMissingMessage);
      EXPECT_EQ(ExceptionClassName(e), "ErrorInvalid");
    }
  }
  Install(LUMO_FAKE_GETINFO);
  Info info = Query(dir_ / "page.tif");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 3);
}

TEST_F(BridgeTest, MissingLibraryErrorNamesTheLibraryAndIsAnException) {
  // The message is built from the name that was passed in, as the second call shows.
  EXPECT_THROW(LoadImageLibrary("nothing-here.DLL", "getinfo"), Exception);
  try {
    LoadImageLibrary("nothing-here.DLL", "getinfo");
  } catch (const ErrorInvalid& e) {
    EXPECT_EQ(std::string(e.what()),
              "Can't load nothing-here.DLL. Make sure its located in the application's searchpath.");
  }
}

// A library that loads but lacks getinfo gives no rather than raising. LoadImageLibrary reports
// false for it as well.
TEST_F(BridgeTest, LibraryWithoutGetinfoGivesNo) {
  Install(LUMO_FAKE_NO_GETINFO);
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0"));
  Info info = Query(dir_ / "page.tif");
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.compression, "before");
  EXPECT_FALSE(LoadImageLibrary("CRDE2000.DLL", "getinfo"));
}

// Asking for an unknown entry fails without unloading the library, so the next query still reaches
// getinfo.
TEST_F(BridgeTest, EntryIsLookedUpOnEveryCall) {
  Install(LUMO_FAKE_GETINFO);
  EXPECT_TRUE(LoadImageLibrary("CRDE2000.DLL", "getinfo"));
  EXPECT_FALSE(LoadImageLibrary("CRDE2000.DLL", "no_such_entry"));
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0"));
  EXPECT_TRUE(Query(dir_ / "page.tif").ok);
}

// The fake writes first and compression before it throws. compression staying "before" shows the
// bridge sets none of its outputs after a call that raised, and the message is printed to stderr.
TEST_F(BridgeTest, LibraryRaisingShowsTheMessageAndGivesNo) {
  Install(LUMO_FAKE_THROWING_GETINFO);
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0"));
  ::testing::internal::CaptureStderr();
  Info info = Query(dir_ / "page.tif");
  std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(info.ok);
  EXPECT_EQ(info.compression, "before");
  EXPECT_NE(shown.find(kImageLibraryExceptionMessage), std::string::npos) << shown;
}

// An unopenable file raises a plain Exception, not ErrorInvalid, naming the path and the system's
// reason. A folder also raises, and neither case reaches the library.
TEST_F(BridgeTest, FileThatCannotBeOpenedRaisesTheOpenFailure) {
  Install(LUMO_FAKE_GETINFO);
  std::string missing = dir_ / "missing.tif";
  try {
    Query(missing);
    ADD_FAILURE() << "no exception";
  } catch (const ErrorInvalid&) {
    ADD_FAILURE() << "the open failure is not ErrorInvalid";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  std::filesystem::create_directory(dir_ / "folder.tif");
  EXPECT_THROW(Query(dir_ / "folder.tif"), Exception);
  EXPECT_EQ(Calls(), 0);
}

// Opening a FIFO for reading would block until a writer appears. The query answers no at once and
// never calls the library.
TEST_F(BridgeTest, FifoGivesNoWithoutWaiting) {
  Install(LUMO_FAKE_GETINFO);
  ASSERT_EQ(mkfifo((dir_ / "fifo.tif").c_str(), 0600), 0);
  EXPECT_FALSE(Query(dir_ / "fifo.tif").ok);
  EXPECT_EQ(Calls(), 0);
}

// A path written with backslashes finds the same file as with slashes. The 64-byte file is long
// enough; the 4-byte "tiny" is not.
TEST_F(BridgeTest, BackslashPathsReachTheDisk) {
  std::filesystem::create_directory(dir_ / "12");
  WriteFile(dir_ / "12/12345.tif", FakeAnswer("result=0"));
  EXPECT_TRUE(IsImageFileLongEnough(dir_.path() + "\\12\\12345.tif"));
  WriteFile(dir_ / "12/short.tif", "tiny");
  EXPECT_FALSE(IsImageFileLongEnough(dir_.path() + "\\12\\short.tif"));
}

}  // namespace
}  // namespace lumo::testing
