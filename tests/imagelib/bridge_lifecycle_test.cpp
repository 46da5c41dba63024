// The bridge's library lifetime (imagelib/bridge.h): the search places, loading once
// and keeping the library until shut-down, concurrent first queries, start-up's
// profile entry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/library_loader.h"
#include "tests/imagelib/bridge_fixture.h"

namespace lumo::testing {
namespace {

TEST_F(BridgeTest, ShutDownWithoutQueryFreesNothing) {
  // A library the process loaded on its own must survive the bridge's shut-down.
  ModuleHandle own = LoadLibrary(LUMO_FAKE_GETINFO);
  ASSERT_GE(own, kFirstModuleHandle);
  std::size_t loaded = LoadedLibraryCount();
  ImageLibraryShutDown();
  ImageLibraryShutDown();
  EXPECT_EQ(LoadedLibraryCount(), loaded);
  EXPECT_NE(GetProcAddress(own, "getinfo"), nullptr);
  EXPECT_TRUE(FreeLibrary(own));
}

TEST_F(BridgeTest, ShutDownFreesTheLoadedLibrary) {
  Install(LUMO_FAKE_GETINFO);
  std::size_t before = LoadedLibraryCount();
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0"));
  ASSERT_TRUE(Query(dir_ / "page.tif").ok);
  EXPECT_EQ(LoadedLibraryCount(), before + 1);
  void* probe = Loaded();
  ASSERT_NE(probe, nullptr);
  dlclose(probe);
  ImageLibraryShutDown();
  EXPECT_EQ(LoadedLibraryCount(), before);
  EXPECT_EQ(Loaded(), nullptr);
}

TEST_F(BridgeTest, LibraryStaysLoadedBetweenQueries) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0 pages=2"));
  ASSERT_TRUE(Query(dir_ / "page.tif").ok);
  // Once loaded, the library is not looked for again: a file put in its place later
  // changes nothing until shut-down.
  CopyFile(LUMO_FAKE_NO_GETINFO, installed_);
  EXPECT_TRUE(Query(dir_ / "page.tif").ok);
  ImageLibraryShutDown();
  EXPECT_FALSE(Query(dir_ / "page.tif").ok);
}

TEST_F(BridgeTest, FullPathLoadsThroughTheSystemLoaderPlace) {
  // Place 2 hands the name to the loader unchanged; a full path loads from anywhere.
  EXPECT_TRUE(LoadImageLibrary(LUMO_FAKE_GETINFO, "getinfo"));
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0 pages=4"));
  Info info = Query(dir_ / "page.tif");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 4);
}

TEST_F(BridgeTest, SearchResultWithoutExtensionIsTheLastPlace) {
  // The file search finds CRDE2000.DLL, which does not load; the same path without its
  // extension gets the default one, ".so", and loads.
  WriteFile(installed_, "not a library at all, just text");
  CopyFile(LUMO_FAKE_GETINFO, dir_ / "CRDE2000.so");
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0 pages=5"));
  Info info = Query(dir_ / "page.tif");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.pages, 5);
}

TEST_F(BridgeTest, ConcurrentFirstQueriesLoadTheLibraryOnce) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0 pages=1"));
  std::size_t before = LoadedLibraryCount();
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) yes += Query(dir_ / "page.tif").ok ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(yes.load(), 160);
  EXPECT_EQ(Calls(), 160);
  EXPECT_EQ(LoadedLibraryCount(), before + 1);
  // One load, so one shut-down unloads it.
  ImageLibraryShutDown();
  EXPECT_EQ(Loaded(), nullptr);
}

TEST_F(BridgeTest, StartUpWritesTheProgramNameToTheProfile) {
  TempDir profile_folder;
  ScopedEnvironment tmpdir("TMPDIR", profile_folder.path());
  ImageLibraryStartUp();
  std::string expected = "[ImageLib Twain]\nApp Name=imagelib_test\n";
  EXPECT_EQ(ReadFile(profile_folder / "iltwain.ini"), expected);
  // Nothing lands in the current directory, and a second start-up changes nothing.
  EXPECT_FALSE(FileExists(dir_ / "iltwain.ini"));
  ImageLibraryStartUp();
  EXPECT_EQ(ReadFile(profile_folder / "iltwain.ini"), expected);
}

TEST_F(BridgeTest, StartUpIgnoresAProfileThatCannotBeWritten) {
  ScopedEnvironment tmpdir("TMPDIR", dir_ / "no-such-folder");
  EXPECT_NO_THROW(ImageLibraryStartUp());
}

TEST_F(BridgeTest, StartUpLeavesTheLibraryNotLoaded) {
  Install(LUMO_FAKE_GETINFO);
  WriteFile(dir_ / "page.tif", FakeAnswer("result=0"));
  ASSERT_TRUE(Query(dir_ / "page.tif").ok);
  TempDir profile_folder;
  ScopedEnvironment tmpdir("TMPDIR", profile_folder.path());
  ImageLibraryStartUp();
  EXPECT_EQ(Loaded(), nullptr);
}

}  // namespace
}  // namespace lumo::testing
