/*
 * Tests the platform's wildcard listing. MatchesFilePattern judges single names, FileNameLess
 * orders them, FindMatchingEntries lists a folder for a mask such as "dir/12345*.*",
 * DirectoryEnumeration walks the same result one entry at a time, and FolderNameOnDisk finds a
 * folder's name regardless of letter case. The fixture makes a fresh temporary folder for each
 * test and removes it afterwards. When LUMO_TEST_CACHES is "off", it first sets the listing cache
 * budget to zero, so the same tests also run without the cache.
 */
#include "platform/dir_enum.h"
#include "platform/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo {
namespace {

// One pattern and name, with whether they must match.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(MatchesFilePatternTest, WildcardTable) {
  // The table pins these rules: a trailing ".*" also accepts names with no dot, ASCII letters
  // match regardless of case, "?" takes exactly one character, and "*" may take none.
  const MatchCase cases[] = {
      {"*", "anything.tif", true},
      {"*", "", true},
      {"*.*", "12345", true},
      {"*.*", "12345.tif", true},
      {"*.*", ".hidden", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"12345*.*", "12345", true},
      {"12345*.*", "12345.tif", true},
      {"12345*.*", "12345_a.TIF", true},
      {"12345*.*", "12345.a.b", true},
      {"12345*.*", "1234", false},
      {"12345*.*", "x12345.tif", false},
      {"12345*.*", "1234.5", false},
      {"12345*", "12345_a.tif", true},
      {"12345", "12345", true},
      {"12345", "12345.tif", false},
      {"abc.*", "abc", true},
      {"abc.*", "abc.", true},
      {"abc.*", "abcd", false},
      {"a.b.*", "a.b", true},
      {"a.b.*", "a.b.c", true},
      {"ABC*.*", "abc.tif", true},
      {"abc*.*", "ABC.TIF", true},
      {"*.TIF", "scan.tif", true},
      {"*.tif", "scan.tiff", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"1?3*.*", "123.tif", true},
      {"1?3*.*", "13.tif", false},
      {"??.tif", "ab.tif", true},
      {"??.tif", "abc.tif", false},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"**", "x", true},
      {"*.*.*", "a.b", true},
      {"12345*.*", "\xC9" "12345", false},
      {"\xC9*.*", "\xE9.tif", false},  // only ASCII letters fold
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesFilePattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

// A 5000-character name against five stars: trying every way to share the name among the stars
// would take far too long. The first call fails only because the name has no "b". The second
// succeeds through the optional trailing ".*".
TEST(MatchesFilePatternTest, LongNamesStayFast) {
  const std::string name(5000, 'a');
  EXPECT_FALSE(MatchesFilePattern("*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchesFilePattern("*a*a*a*a*a*.*", name));
}

// Comparison folds letters to capitals, so "a" and "B" compare as "A" and "B".
TEST(FileNameLessTest, IgnoresLetterCaseLikeCapitals) {
  EXPECT_TRUE(FileNameLess("a.tif", "B.tif"));
  EXPECT_TRUE(FileNameLess("A.tif", "b.tif"));
  EXPECT_FALSE(FileNameLess("b.tif", "A.tif"));
  // Folding to capitals puts "_" (0x5F) after every letter.
  EXPECT_TRUE(FileNameLess("12345a.tif", "12345_a.tif"));
  EXPECT_TRUE(FileNameLess("12345", "12345.tif"));
  // Names equal but for case keep a fixed order, and neither precedes itself.
  EXPECT_NE(FileNameLess("ABC", "abc"), FileNameLess("abc", "ABC"));
  EXPECT_FALSE(FileNameLess("abc", "abc"));
}

class DirEnumTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so templ holds the new folder's name
    // afterwards.
    std::string templ = testing::TempDir() + "/dir_enum_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The suite runs these tests once more with the listing cache off.
    const char* caches = std::getenv("LUMO_TEST_CACHES");
    if (caches && std::string(caches) == "off") SetListingCacheBudget(0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates the file, or opens an existing one, and sets both access and modification times to
  // mtime seconds, so each entry has a known write time.
  void Touch(const std::string& name, std::time_t mtime = 1600000000) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  void MakeDir(const std::string& name) {
    ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0755), 0) << name;
  }

  // Only the names, in the order FindMatchingEntries returns them.
  std::vector<std::string> Listed(const std::string& pattern) {
    std::vector<std::string> names;
    for (const DirEntry& e : FindMatchingEntries(dir_ + "/" + pattern)) names.push_back(e.name);
    return names;
  }

  std::string dir_;
};

using Names = std::vector<std::string>;

TEST_F(DirEnumTest, TrailingDotStarAlsoFindsNamesWithoutDot) {
  for (const char* name : {"12345", "12345.tif", "12345_a.TIF", "1234.tif", "x12345.tif", "123456"})
    Touch(name);
  // "12345" has no dot yet matches. In the order, "12345.tif" precedes "123456" because "." (0x2E)
  // is below "6", and "123456" precedes "12345_a.TIF" because "6" is below "_" (0x5F).
  EXPECT_EQ(Listed("12345*.*"), (Names{"12345", "12345.tif", "123456", "12345_a.TIF"}));
}

TEST_F(DirEnumTest, LetterCaseIsIgnored) {
  Touch("Scan.TIF");
  Touch("scan2.tif");
  Touch("other.tif");
  EXPECT_EQ(Listed("SCAN*.*"), (Names{"Scan.TIF", "scan2.tif"}));
  EXPECT_EQ(Listed("scan.tif"), (Names{"Scan.TIF"}));
}

TEST_F(DirEnumTest, EveryKindOfEntryIsIncluded) {
  Touch(".12345hidden");
  Touch("12345.tif");
  MakeDir("12345_dir.tif");
  ASSERT_EQ(symlink("nowhere", (dir_ + "/12345_link").c_str()), 0);
  // "." and ".." match "*.*", and so do hidden files, folders and a link that points nowhere.
  // is_directory is set for "." and for the folder, not for the file.
  const std::vector<DirEntry> all = FindMatchingEntries(dir_ + "/*.*");
  Names names;
  for (const DirEntry& e : all) names.push_back(e.name);
  EXPECT_EQ(names, (Names{".", "..", ".12345hidden", "12345.tif", "12345_dir.tif", "12345_link"}));
  EXPECT_TRUE(all[0].is_directory);
  EXPECT_TRUE(all[4].is_directory);
  EXPECT_FALSE(all[3].is_directory);
  EXPECT_EQ(Listed("12345*.*"), (Names{"12345.tif", "12345_dir.tif", "12345_link"}));
}

TEST_F(DirEnumTest, EntriesAreSortedIgnoringLetterCase) {
  for (const char* name : {"b.tif", "A.tif", "a_.tif", "C.tif", "_x", "12345_a.tif", "12345a.tif",
                           "a.TIF", "0"})
    Touch(name);
  // Digits come first and "_x" comes last, because "_" sorts after the capital letters. "A.tif"
  // and "a.TIF" differ only in case and keep a fixed order between them.
  EXPECT_EQ(Listed("*"), (Names{".", "..", "0", "12345a.tif", "12345_a.tif", "A.tif", "a.TIF",
                                "a_.tif", "b.tif", "C.tif", "_x"}));
}

TEST_F(DirEnumTest, EntryCarriesLocalLastWriteTime) {
  Touch("12345.tif", 1700000000);
  const std::vector<DirEntry> entries = FindMatchingEntries(dir_ + "/12345.tif");
  ASSERT_EQ(entries.size(), 1u);
  // The stored seconds come back through FromTimeT, so both sides use the same local-time
  // conversion.
  EXPECT_EQ(entries[0].last_write, FromTimeT(1700000000));
}

TEST_F(DirEnumTest, BackslashSeparatorsWork) {
  Touch("12345.tif");
  std::string mask = dir_ + "\\12345*.*";
  // Every slash, including those in the temporary folder's own path, becomes a backslash.
  for (char& c : mask) {
    if (c == '/') c = '\\';
  }
  ASSERT_EQ(FindMatchingEntries(mask).size(), 1u);
}

TEST_F(DirEnumTest, NothingFoundGivesNoFirstEntry) {
  Touch("99999.tif");
  EXPECT_TRUE(Listed("12345*.*").empty());
  // A missing folder, a file used as a folder, a mask with no pattern, and an empty mask all list
  // nothing. DirectoryEnumeration likewise has no first entry and no next one.
  EXPECT_TRUE(FindMatchingEntries(dir_ + "/missing/12345*.*").empty());
  EXPECT_TRUE(FindMatchingEntries(dir_ + "/99999.tif/*.*").empty());  // a file, not a directory
  EXPECT_TRUE(FindMatchingEntries(dir_ + "/").empty());               // no pattern
  EXPECT_TRUE(FindMatchingEntries("").empty());
  DirectoryEnumeration files;
  EXPECT_FALSE(files.First(dir_ + "/missing/*.*"));
  EXPECT_FALSE(files.Next());
}

TEST_F(DirEnumTest, UnreadableDirectoryGivesNoFirstEntry) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  MakeDir("locked");
  Touch("locked/12345.tif");
  // Mode 0 makes the folder unreadable to anyone but root. The mode is restored afterwards so
  // TearDown can remove the folder.
  ASSERT_EQ(chmod((dir_ + "/locked").c_str(), 0), 0);
  EXPECT_TRUE(FindMatchingEntries(dir_ + "/locked/*.*").empty());
  chmod((dir_ + "/locked").c_str(), 0755);
}

TEST_F(DirEnumTest, FolderNameOnDiskIgnoresLetterCaseOnlyWhenTheExactNameIsNoFolder) {
  for (const char* folder : {"SC", "xy", "XY", "Fa", "fA", "AB"}) MakeDir(folder);
  Touch("ab");  // a file: not the folder "ab"
  ASSERT_EQ(symlink("SC", (dir_ + "/Lk").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ + "/Gone").c_str()), 0);
  // An exact name wins when it is a folder, as with "xy" and "XY". Otherwise the folder matching
  // regardless of case is taken, the first in sorted order when several do. A file named "ab" does
  // not count, but a link to a folder does. With no folder found, the name comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"SC", "SC"}, {"sc", "SC"}, {"xy", "xy"}, {"XY", "XY"}, {"Xy", "XY"},  // "XY" sorts first
      {"fa", "Fa"}, {"FA", "Fa"}, {"ab", "AB"}, {"lk", "Lk"},  // a link to a folder is one
      {"gone", "gone"}, {"qq", "qq"}, {"", ""},
  };
  for (const auto& [name, found] : cases) {
    EXPECT_EQ(FolderNameOnDisk(dir_ + "/", name), found) << name;
  }
  std::string backslashed = dir_ + "/";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(FolderNameOnDisk(backslashed, "sc"), "SC");

  // A folder renamed is found under its new name by the very next look.
  ASSERT_EQ(rename((dir_ + "/SC").c_str(), (dir_ + "/Sc").c_str()), 0);
  // This look comes right after the rename, so it must not answer from anything remembered before
  // it.
  EXPECT_EQ(FolderNameOnDisk(dir_ + "/", "sc"), "Sc");
}

TEST_F(DirEnumTest, FindFirstFindNextClose) {
  Touch("12345.tif");
  Touch("12345.jpg");
  DirectoryEnumeration files;
  Names names;
  // First and Next give the entries in sorted order. After the end, and after Close, Next returns
  // false. First can then start a new listing.
  for (bool more = files.First(dir_ + "/12345*.*"); more; more = files.Next()) {
    names.push_back(files.entry().name);
  }
  EXPECT_EQ(names, (Names{"12345.jpg", "12345.tif"}));
  EXPECT_FALSE(files.Next());
  files.Close();
  EXPECT_FALSE(files.Next());
  EXPECT_TRUE(files.First(dir_ + "/12345.tif"));
  EXPECT_EQ(files.entry().name, "12345.tif");
}

}  // namespace
}  // namespace lumo
