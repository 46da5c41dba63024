/*
 * Tests SettingsWatch, which loads pixconv.inf once, keeps the Settings in force, and on Refresh
 * applies a new version only when a look is due and the file has stayed unchanged for the quiet
 * period. Time moves by advancing clock_ instead of sleeping. What each look reports is captured
 * from standard error, where every line starts with the name given to the constructor. A file that
 * is refused, unreadable or removed leaves the earlier settings in force and is reported only
 * once.
 */
#include "settings/settings_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "util/clock.h"

namespace lumo {
namespace {

class Watch : public ::testing::Test {
 protected:
  // Both folders exist, so either getsource value passes the checks; the first load must succeed,
  // which makes "a/" the baseline each test starts from.
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path("a"));
    std::filesystem::create_directories(dir_.Path("b"));
    Write("getsource=" + dir_.Path("a") + "/\n");
    EXPECT_EQ(watch_.Load(Path()), SettingsLoad::kLoaded);
  }

  std::string Path() const { return dir_.Path("pixconv.inf"); }
  void Write(const std::string& text) const { dir_.Write("pixconv.inf", text); }
  std::string Source() const { return watch_.Current()->source; }

  // Lets the file become quiet and the next look come due, then looks; what the look
  // wrote to standard error.
  std::string LookLater() {
    // Advancing by the quiet period plus the look interval makes both conditions true for the very
    // next Refresh.
    clock_.Advance(kSettingsQuietNs + kSettingsLookIntervalNs);
    ::testing::internal::CaptureStderr();
    watch_.Refresh();
    return ::testing::internal::GetCapturedStderr();
  }

  testing::TempDir dir_;
  FakeClock clock_;
  SettingsWatch watch_{"pixconv"};
};

// The test moves step by step: first no look is due, then a look is due but the write is too
// recent, and only then is the change applied.
TEST_F(Watch, AChangeIsAppliedOnceTheFileIsQuietAndTheLookIsDue) {
  Write("getsource=" + dir_.Path("b") + "/\n");
  EXPECT_FALSE(watch_.Refresh());  // the look is not due yet
  clock_.Advance(kSettingsLookIntervalNs);
  EXPECT_FALSE(watch_.Refresh());  // due, but the file changed less than a second ago
  EXPECT_EQ(Source(), dir_.Path("a") + "/");
  EXPECT_EQ(LookLater(), "pixconv: note: Settings reloaded\n");
  EXPECT_EQ(Source(), dir_.Path("b") + "/");
  // Looking again at an unchanged file writes nothing.
  EXPECT_EQ(LookLater(), "");  // unchanged
}

// The rename swaps in a different file with the same size and the same times, so the change must
// be caught by something other than size and modification time.
TEST_F(Watch, AReplacementOfTheSameSizeAndTimesIsSeen) {
  struct stat before {};
  ASSERT_EQ(stat(Path().c_str(), &before), 0);
  // As cp -p or rsync -t leave it: another file, same size, same modification time.
  dir_.Write("new", "getsource=" + dir_.Path("b") + "/\n");
  // The size matches as well, since "a" and "b" give paths of the same length.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Path("new").c_str(), times, 0), 0);
  std::filesystem::rename(dir_.Path("new"), Path());
  EXPECT_EQ(LookLater(), "pixconv: note: Settings reloaded\n");
  EXPECT_EQ(Source(), dir_.Path("b") + "/");
}

// Each refused case must leave "a/" in force, and a second look must write nothing. Replacing the
// file with a folder then gives the unreadable case.
TEST_F(Watch, AFileThatIsEmptyUnreadableOrInErrorIsNotApplied) {
  const std::string a = dir_.Path("a") + "/";
  struct Case {
    std::string text;
    std::string error;  // the line among what the look writes
  } cases[] = {
      {"", "pixconv: error: pixconv.inf not applied: the file is empty\n"},
      {"getsource=" + dir_.Path("none") + "/\n",
       "pixconv: error: pixconv.inf not applied: getsource " + dir_.Path("none") +
           "/ cannot be used: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Write(c.text);
    const std::string lines = LookLater();
    EXPECT_NE(lines.find(c.error), std::string::npos) << lines;
    EXPECT_EQ(Source(), a);
    EXPECT_EQ(LookLater(), "") << "a refused file is reported once";
  }
  std::filesystem::remove(Path());
  std::filesystem::create_directory(Path());
  EXPECT_NE(LookLater().find("pixconv: error: pixconv.inf not applied: the settings file cannot "
                             "be read"),
            std::string::npos);
  EXPECT_EQ(Source(), a);
}

// Removing the file gives one warning and keeps "a/" in force; a file written again later is
// picked up like any other change.
TEST_F(Watch, ARemovedFileKeepsTheSettingsInForce) {
  std::filesystem::remove(Path());
  EXPECT_EQ(LookLater(), "pixconv: warning: pixconv.inf was removed: the settings in force stay\n");
  EXPECT_EQ(LookLater(), "");
  EXPECT_EQ(Source(), dir_.Path("a") + "/");
  Write("getsource=" + dir_.Path("b") + "/\n");
  EXPECT_EQ(LookLater(), "pixconv: note: Settings reloaded\n");
  EXPECT_EQ(Source(), dir_.Path("b") + "/");
}

// A missing file gives kMissing with the defaults in force, for instance "/images/nopic.png"; a
// folder at that path gives kUnreadable.
TEST(SettingsLoad, AMissingOrUnreadableFileGivesTheDefaults) {
  testing::TempDir dir;
  SettingsWatch watch("lumoweb");
  EXPECT_EQ(watch.Load(dir.Path("pixconv.inf")), SettingsLoad::kMissing);
  EXPECT_EQ(watch.Current()->no_image_path, "/images/nopic.png");
  std::filesystem::create_directory(dir.Path("pixconv.inf"));
  EXPECT_EQ(watch.Load(dir.Path("pixconv.inf")), SettingsLoad::kUnreadable);
}

}  // namespace
}  // namespace lumo
