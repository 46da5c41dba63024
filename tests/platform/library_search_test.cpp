/*
 * Tests where the platform looks for libraries: the running test program's own path, two fixed
 * library folders, and SearchPath. SearchPath takes a ";"-separated list of folders and a file
 * name, and returns the full path of the first match or an empty string. The fixture creates the
 * folders cwd, one, two and three in a temporary folder. ScopedCurrentDirectory sets the working
 * directory for one test, since a name relative to it is tried before the list.
 */
#include "platform/library_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/file_helpers.h"

namespace lumo {
namespace {

using testing::ScopedCurrentDirectory;
using testing::TempDir;
using testing::WriteFile;

TEST(LibrarySearchTest, HostExecutableIsThisTestProgram) {
  std::string program = HostExecutableFileName();
  // The test binary must be named platform_test, and the directory form ends with "/".
  EXPECT_EQ(std::filesystem::path(program).filename(), "platform_test");
  EXPECT_EQ(HostExecutableDirectory(),
            std::filesystem::path(program).parent_path().string() + "/");
}

TEST(LibrarySearchTest, FixedLibraryFolders) {
  EXPECT_EQ(GetSystemDirectory(), "/usr/local/lib/lumoweb");
  EXPECT_EQ(GetWindowsDirectory(), "/usr/lib/lumoweb");
}

class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"cwd", "one", "two", "three"}) {
      std::filesystem::create_directory(dir_ / folder);
    }
  }
  TempDir dir_;
};

TEST_F(SearchPathTest, NameUnchangedComesFirstAsAFullPath) {
  WriteFile(dir_ / "cwd/lib.DLL", "x");
  WriteFile(dir_ / "one/lib.DLL", "x");
  ScopedCurrentDirectory cwd(dir_ / "cwd");
  // The copy in the working directory wins over the one in the listed folder. A full name with an
  // empty list comes back as itself.
  EXPECT_EQ(SearchPath(dir_ / "one", "lib.DLL"), dir_ / "cwd/lib.DLL");
  EXPECT_EQ(SearchPath("", dir_ / "one/lib.DLL"), dir_ / "one/lib.DLL");
}

TEST_F(SearchPathTest, DirectoriesInOrderFirstFoundWins) {
  WriteFile(dir_ / "two/lib.DLL", "x");
  WriteFile(dir_ / "three/lib.DLL", "x");
  ScopedCurrentDirectory cwd(dir_ / "cwd");
  std::string list = dir_ / "one" + ";" + dir_ / "two" + ";" + dir_ / "three";
  // "one" has no copy, so "two" wins over "three" because it comes earlier in the list.
  EXPECT_EQ(SearchPath(list, "lib.DLL"), dir_ / "two/lib.DLL");
}

TEST_F(SearchPathTest, SeparatorsAndEmptyEntries) {
  WriteFile(dir_ / "three/lib.DLL", "x");
  ScopedCurrentDirectory cwd(dir_ / "cwd");
  struct Case {
    std::string list;
    std::string found;
  };
  const Case kCases[] = {
      {dir_ / "three", dir_ / "three/lib.DLL"},
      {dir_ / "three/", dir_ / "three/lib.DLL"},
      // The system's own list form: a folder ending in "\" followed by "\".
      {dir_ / "three/\\;;", dir_ / "three//lib.DLL"},
      {";;" + dir_.path() + "\\three", dir_ / "three/lib.DLL"},
      {dir_ / "one;" + dir_ / "missing;" + dir_ / "three", dir_ / "three/lib.DLL"},
      {"", ""},
      {";", ""},
      {dir_ / "one", ""},
  };
  // Backslash separators, empty entries and missing folders are all passed over. An empty list, a
  // list of only ";", or no copy in any folder gives "".
  for (const Case& c : kCases) EXPECT_EQ(SearchPath(c.list, "lib.DLL"), c.found) << c.list;
}

TEST_F(SearchPathTest, FolderEndingInColonGetsNoSeparator) {
  // "C:" followed by a name is a name relative to a drive; here "two:" and the name join.
  WriteFile(dir_ / "two:lib.DLL", "x");
  ScopedCurrentDirectory cwd(dir_ / "cwd");
  EXPECT_EQ(SearchPath(dir_ / "two:", "lib.DLL"), dir_ / "two:lib.DLL");
}

TEST_F(SearchPathTest, RelativeFoundPathsBecomeFull) {
  WriteFile(dir_ / "one/lib.DLL", "x");
  ScopedCurrentDirectory cwd(dir_.path());
  // A relative folder or a relative backslashed name is resolved against the working directory
  // into a full path. An empty file name finds nothing.
  EXPECT_EQ(SearchPath("one", "lib.DLL"), dir_ / "one/lib.DLL");
  EXPECT_EQ(SearchPath("", "one\\lib.DLL"), dir_ / "one/lib.DLL");
  EXPECT_EQ(SearchPath("one", ""), "");
}

}  // namespace
}  // namespace lumo
