// The listing cache and what it is built from: the byte-budget cache, the sorted listing
// with its prefix search, and the rule for reads made too soon after a change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_enum.h"
#include "platform/dir_listing.h"
#include "platform/file_stamp.h"
#include "platform/listing_cache.h"
#include "platform/lru_cache.h"
#include "tests/support/temp_dir.h"
#include "util/clock.h"

namespace lumo {
namespace {

using Names = std::vector<std::string>;
using Cache = LruCache<std::string, std::string>;

std::shared_ptr<const std::string> Value(const char* text) { return std::make_shared<const std::string>(text); }

TEST(LruCacheTest, EvictsTheLeastRecentlyUsedWhenOverBudget) {
  constexpr std::size_t kCharge = 100 + Cache::kEntryOverhead;
  Cache cache(10 * kCharge);
  const Names keys = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const std::string& key : keys) cache.Put(key, Value("x"), 100);
  ASSERT_EQ(cache.BytesKept(), 10 * kCharge);
  ASSERT_NE(cache.Find(std::string("a")), nullptr);  // "a" is now the most recently used but one
  cache.Put("k", Value("x"), 100);
  // Over budget: the oldest go until at most seven eighths of it are kept.
  for (const char* gone : {"b", "c", "d"}) EXPECT_EQ(cache.Find(std::string(gone)), nullptr) << gone;
  for (const char* kept : {"a", "e", "j", "k"}) EXPECT_NE(cache.Find(std::string(kept)), nullptr) << kept;
  EXPECT_LE(cache.BytesKept(), 10 * kCharge - 10 * kCharge / 8);
}

TEST(LruCacheTest, KeepsNothingTooLargeOrWhileOff) {
  Cache cache(1000);
  cache.Put("big", Value("x"), 1000);
  EXPECT_EQ(cache.Find(std::string("big")), nullptr);
  cache.Put("small", Value("x"), 10);
  cache.Put("small", Value("y"), 10);  // replaced, charged once
  EXPECT_EQ(*cache.Find(std::string("small")), "y");
  EXPECT_EQ(cache.BytesKept(), 10 + Cache::kEntryOverhead);
  cache.SetBudget(0);
  EXPECT_EQ(cache.Find(std::string("small")), nullptr);
  cache.Put("small", Value("x"), 10);
  EXPECT_EQ(cache.Find(std::string("small")), nullptr);
  EXPECT_EQ(cache.BytesKept(), 0u);
}

// Hits and misses are Find's (Peek's are the owner's to count), evictions every value
// dropped for room, a lower budget's included; a replaced or cleared value is no eviction.
TEST(LruCacheTest, CountsLookUpsAndEvictions) {
  constexpr std::size_t kCharge = 100 + Cache::kEntryOverhead;
  Cache cache(4 * kCharge);
  cache.Put("a", Value("x"), 100);
  cache.Put("a", Value("y"), 100);  // replaced
  EXPECT_NE(cache.Find(std::string("a")), nullptr);
  EXPECT_EQ(cache.Find(std::string("b")), nullptr);
  EXPECT_NE(cache.Peek(std::string("a")), nullptr);
  cache.CountLookup(true);
  EXPECT_EQ(cache.Counts(), (CacheCounts{2, 1, 0, kCharge}));
  for (const char* key : {"b", "c", "d", "e"}) cache.Put(key, Value("x"), 100);
  // Five over a budget of four: the two oldest go, to within seven eighths of it.
  EXPECT_EQ(cache.Counts(), (CacheCounts{2, 1, 2, 3 * kCharge}));
  cache.SetBudget(2 * kCharge);
  EXPECT_EQ(cache.Counts(), (CacheCounts{2, 1, 3, 2 * kCharge}));
  cache.Clear();
  EXPECT_EQ(cache.Counts(), (CacheCounts{2, 1, 3, 0}));
}

TEST(FileStampTest, ReadsWithinTheGranularityOfAChangeAreRacy) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t read = 1'700'000'000 * kSecond;
  struct Case {
    std::int64_t mtime, ctime;
    bool racy;
  } cases[] = {
      {read - 2 * kSecond, read - 2 * kSecond, false},
      {read - kSecond, read - kSecond, false},
      {read - kSecond + 1, read - 5 * kSecond, true},  // modified in the window
      {read - 5 * kSecond, read - 1000, true},         // changed (renamed, chmod) in the window
      {read + kSecond, read + kSecond, true},          // stamped after the read began
  };
  for (const Case& c : cases) {
    FileStamp stamp;
    stamp.mtime_ns = c.mtime;
    stamp.ctime_ns = c.ctime;
    EXPECT_EQ(IsRacy(stamp, read), c.racy) << "mtime " << c.mtime - read << " ctime " << c.ctime - read;
  }
}

class ListingTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name) {
    close(open(dir_.Path(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  Names Entries(const std::string& folder, const std::string& pattern) {
    Names names;
    const std::string mask = (folder.empty() ? dir_.path() : dir_.Path(folder)) + "/" + pattern;
    for (const DirEntry& e : FindMatchingEntries(mask)) names.push_back(e.name);
    return names;
  }
  std::shared_ptr<const DirectoryListing> Scanned(const std::string& folder) {
    const int fd = open(dir_.Path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto listing = DirectoryListing::Scan(fd);
    close(fd);
    return listing;
  }
  testing::TempDir dir_;
};

TEST_F(ListingTest, PrefixSearchFindsExactlyWhatTheMaskRulesFind) {
  const Names names = {"12345", "12345.tif", "12345_a.TIF", "12345a.jpg", "1234", "1234.5", "123456",
                       "x12345.tif", "abc", "abc.", "ABC.tif", "abcd", "Scan.TIF", "scan2.tif", "_x",
                       "a_b", "aZ", "\xC9" "12345", "\xE9.tif", "12345 <b>&%.png"};
  for (const std::string& name : names) Touch(name);
  auto listing = Scanned("");
  ASSERT_NE(listing, nullptr);
  for (const char* pattern : {"12345*.*", "12345*", "12345", "1234*.*", "abc.*", "ABC*.*", "scan*.*",
                              "SCAN.tif", "*.*", "*", "?2345*.*", "1?3*", "a_*", "A*", "_*", "\xC9*.*",
                              "12345 <*", "zzz*.*", "abc.tif.*"}) {
    std::vector<std::string_view> expected;
    for (std::size_t i = 0; i < listing->size(); ++i) {
      if (MatchesFilePattern(pattern, listing->name(i))) expected.push_back(listing->name(i));
    }
    EXPECT_EQ(listing->Matching(pattern), expected) << "pattern \"" << pattern << "\"";
  }
}

// Folders whose listings are kept (they were left alone for over a second), then changed
// one way each: the very next enumeration shows the change, and so does one made in the
// same second as the change before it.
TEST_F(ListingTest, EveryChangeShowsOnTheVeryNextEnumeration) {
  for (const char* folder : {"add", "remove", "rename", "subfolder", "replace"}) {
    std::filesystem::create_directory(dir_.Path(folder));
  }
  Touch("add/12345.tif");
  Touch("remove/12345.tif");
  Touch("remove/12345_b.tif");
  Touch("rename/12345_a.tif");
  Touch("subfolder/12345.tif");
  Touch("replace/12345.tif");
  Touch("replace/other.tif");
  EXPECT_FALSE(Scanned("add")->Trusted()) << "a scan right after a change is kept";
  {
    FakeClock later;  // the folders left alone past the stamps' granularity
    later.Advance(2 * kTimestampGranularityNs);
    EXPECT_TRUE(Scanned("add")->Trusted());
    ASSERT_NE(ListingCacheBudget(), 0u);
    for (const char* folder : {"add", "remove", "rename", "subfolder", "replace"}) Entries(folder, "12345*.*");
  }

  Touch("add/12345_b.tif");
  std::filesystem::remove(dir_.Path("remove/12345_b.tif"));
  std::filesystem::rename(dir_.Path("rename/12345_a.tif"), dir_.Path("rename/12345_c.tif"));
  std::filesystem::create_directory(dir_.Path("subfolder/12345_dir"));
  std::filesystem::rename(dir_.Path("replace/other.tif"), dir_.Path("replace/12345.tif"));
  EXPECT_EQ(Entries("add", "12345*.*"), (Names{"12345.tif", "12345_b.tif"}));
  EXPECT_EQ(Entries("remove", "12345*.*"), (Names{"12345.tif"}));
  EXPECT_EQ(Entries("rename", "12345*.*"), (Names{"12345_c.tif"}));
  EXPECT_EQ(Entries("subfolder", "12345*.*"), (Names{"12345.tif", "12345_dir"}));
  EXPECT_EQ(Entries("replace", "*.*"), (Names{".", "..", "12345.tif"}));

  // Within the same second: the listings just read were not kept.
  Touch("add/12345_c.tif");
  std::filesystem::remove(dir_.Path("remove/12345.tif"));
  EXPECT_EQ(Entries("add", "12345*.*"), (Names{"12345.tif", "12345_b.tif", "12345_c.tif"}));
  EXPECT_TRUE(Entries("remove", "12345*.*").empty());
}

// Where the file system stamps the folder from a clock that ticks every few milliseconds
// (kernels without fine-grained stamps for observed files, network mounts), a name added
// right after a scan often leaves the folder's stamp as the scan saw it.
TEST_F(ListingTest, NameAddedInTheTickOfTheScanIsSeen) {
  for (int i = 0; i < 100; ++i) {
    const std::string name = "12345_" + std::to_string(1000 + i);
    ASSERT_EQ(Entries("", name + "*"), Names{}) << name;
    Touch(name);
    ASSERT_EQ(Entries("", name + "*"), Names{name}) << name;
  }
}

TEST_F(ListingTest, KindsAndTimesAreReadOnEveryEnumeration) {
  testing::TempDir elsewhere;
  Touch("12345.tif");
  ASSERT_EQ(symlink(elsewhere.Path("target").c_str(), dir_.Path("12345_link").c_str()), 0);
  FakeClock later;  // the folder's listing is kept from here on
  later.Advance(2 * kTimestampGranularityNs);
  std::vector<DirEntry> before = FindMatchingEntries(dir_.Path("12345*.*"));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FALSE(before[1].is_directory);  // the dangling link, as itself
  // Neither change touches the folder itself: its listing stays, the entries change.
  std::filesystem::create_directory(elsewhere.Path("target"));
  const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("12345.tif").c_str(), times, 0), 0);
  std::vector<DirEntry> after = FindMatchingEntries(dir_.Path("12345*.*"));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].last_write, FromTimeT(1500000000));
  EXPECT_TRUE(after[1].is_directory);  // the link now leads to a folder
}

}  // namespace
}  // namespace lumo
