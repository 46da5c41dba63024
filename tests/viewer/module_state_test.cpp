/*
 * Tests the module-wide state: settings read from "pixconv.inf" beside the module file, the
 * in-memory HTML log with its size bound, cache budgets, and reloading on the request path. The
 * fixture points the module's own file name into a temporary folder, so Start writes the settings
 * there and ResetModuleState reads them afresh. TearDown clears that override. Messages parses
 * LogText back into messages and fails on any paragraph not made of "<p>", a 16-character stamp,
 * text and "</p>". So every test that reads the log also checks its shape.
 */
#include "viewer/module_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "imagelib/image_info_cache.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "settings/settings_watch.h"
#include "tests/support/temp_dir.h"
#include "util/clock.h"
#include "util/datetime.h"
#include "util/module_file.h"
#include "util/text.h"
#include "viewer/kept_pages.h"

namespace lumo::viewer {
namespace {

using testing::TempDir;

// Whether text is a stamp of the form "07 Dec 14:03:59 ".
bool IsStamp(std::string_view text) {
  // '0' needs a digit, 'A' a capital and 'a' a small letter, and every other character must match
  // exactly. So "07 Dec 14:03:59 " fits and "07 DEC 14:03:59 " does not.
  constexpr std::string_view kShape = "00 Aaa 00:00:00 ";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], shape = kShape[i];
    const bool fits = shape == '0'   ? (c >= '0' && c <= '9')
                      : shape == 'A' ? (c >= 'A' && c <= 'Z')
                      : shape == 'a' ? (c >= 'a' && c <= 'z')
                                     : c == shape;
    if (!fits) return false;
  }
  return true;
}

// The paragraphs of the log with their time stamps taken out.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("</p>", pos);
    // Parsing stops at the first paragraph of the wrong shape, so one failure is reported rather
    // than one per byte.
    if (log.compare(pos, 3, "<p>") != 0 || end == std::string::npos ||
        !IsStamp(std::string_view(log).substr(pos + 3, 16))) {
      ADD_FAILURE() << "not a stamped paragraph at " << pos << ": " << log.substr(pos, 60);
      break;
    }
    // 19 is "<p>" (3 characters) plus the 16-character stamp.
    messages.push_back(log.substr(pos + 19, end - pos - 19));
    pos = end + 4;
  }
  return messages;
}

class ModuleState : public ::testing::Test {
 protected:
  // The settings file and the start folder are taken from this name's folder.
  void SetUp() override { OverrideOwnModuleFileName(dir_.Path("lumoweb.so")); }
  void TearDown() override { OverrideOwnModuleFileName(""); }
  void Start(const std::string& settings) {
    dir_.Write("pixconv.inf", settings);
    ResetModuleState();
  }

  TempDir dir_;
};

TEST_F(ModuleState, StartWithoutSettingsFileLogsExactlyThreeLines) {
  ResetModuleState();
  const std::string dir = dir_.Path() + "/";
  // Three lines only when the file is missing. A present file gives two, as the later tests count.
  // The start folder ends in "/".
  EXPECT_EQ(Messages(LogText()), (std::vector<std::string>{"First Touch.", "Startdir is " + dir,
                                                            "No setupfile present. Using defaults"}));
  ModuleSettings s = CurrentModuleSettings();
  EXPECT_EQ(s.module_directory, dir);
  // The default template joins the folder and "_templates\lumopage.htm" with backslashes.
  EXPECT_EQ(s.default_template_path, dir + "_templates\\lumopage.htm");
  EXPECT_EQ(s.no_image_path, "/images/nopic.png");
  EXPECT_FALSE(LoggingEnabled());
}

TEST_F(ModuleState, LoggingSettingIsOnOnlyForValuesStartingWithT) {
  const std::pair<const char*, bool> cases[] = {{"logging=True", true},  {"LOGGING=t", true},
                                                {"logging=yes", false},  {"logging=false", false},
                                                {"logging=", false},     {"logging =true", false}};
  for (const auto& [line, on] : cases) {
    SCOPED_TRACE(line);
    // Turning logging on first shows that Start sets the switch from the file, not only turns it
    // on.
    SetLogging(true);
    Start(std::string(line) + "\r\n");
    EXPECT_EQ(LoggingEnabled(), on);
  }
}

TEST_F(ModuleState, KeysIgnoreCaseAndValuesKeepTheirEqualsSigns) {
  // Lines end in "\n", "\r" or "\r\n". Only the first "=" splits key from value, and unknown keys
  // are ignored.
  Start("NoImagePath=/img/none.png?a=b\ngetsource=/store/\rGetPattern=**\r\nunknown=1");
  ModuleSettings s = CurrentModuleSettings();
  EXPECT_EQ(s.no_image_path, "/img/none.png?a=b");
  EXPECT_EQ(s.image_source, "/store/");
  EXPECT_EQ(s.image_pattern, "**");
  EXPECT_EQ(Messages(LogText()).size(), 2u);

  // A later start keeps source and pattern when the file no longer names them, and
  // resets the picture path.
  Start("getsource=\n");
  s = CurrentModuleSettings();
  // An empty getsource leaves the earlier source as it is.
  EXPECT_EQ(s.image_source, "/store/");
  EXPECT_EQ(s.image_pattern, "**");
  EXPECT_EQ(s.no_image_path, "/images/nopic.png");
}

TEST_F(ModuleState, CacheBudgetsAreWholeMiBAndZeroTurnsACacheOff) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* settings;
    size_t listing, info, templates, pages;
  } cases[] = {
      {"", kDefaultListingCacheBytes, kDefaultImageInfoCacheBytes, kDefaultTemplateCacheBytes,
       kDefaultKeptPagesBytes},
      {"listingcache=0\ninfocache=0\ntemplatecache=0\npagecache=0", 0, 0, 0, 0},
      {"ListingCache=16\nINFOCACHE=1\ntemplatecache=2\nPageCache=3", 16 * kMiB, kMiB, 2 * kMiB,
       3 * kMiB},
      {"listingcache=0\nlistingcache=8", 0, kDefaultImageInfoCacheBytes, kDefaultTemplateCacheBytes,
       kDefaultKeptPagesBytes},
      // Not a whole number of MiB within 64 GiB: the default.
      {"listingcache=x\ninfocache=-1\ntemplatecache=99999\npagecache=1e3", kDefaultListingCacheBytes,
       kDefaultImageInfoCacheBytes, kDefaultTemplateCacheBytes, kDefaultKeptPagesBytes},
      {"listingcache= 4\ninfocache=1.5\ntemplatecache=", kDefaultListingCacheBytes,
       kDefaultImageInfoCacheBytes, kDefaultTemplateCacheBytes, kDefaultKeptPagesBytes},
  };
  for (const Case& c : cases) {
    Start(c.settings);
    EXPECT_EQ(ListingCacheBudget(), c.listing) << c.settings;
    EXPECT_EQ(ImageInfoCacheBudget(), c.info) << c.settings;
    EXPECT_EQ(TemplateCacheBudget(), c.templates) << c.settings;
    EXPECT_EQ(KeptPagesBudget(), c.pages) << c.settings;
  }
  // Restores the default budgets for whatever runs next.
  Start("");
}

TEST_F(ModuleState, UnreadableSettingsFileIsLoggedAndDefaultsStay) {
  // A folder with the settings file's name exists but cannot be read as a file.
  std::filesystem::create_directory(dir_.Path("pixconv.inf"));
  ResetModuleState();
  EXPECT_EQ(Messages(LogText()).back(), "Could not load setupfile");
  EXPECT_EQ(CurrentModuleSettings().no_image_path, "/images/nopic.png");
}

TEST_F(ModuleState, NothingIsLoggedWhileLoggingIsOffAndLinesAreEscaped) {
  ResetModuleState();
  ClearLog();
  // Lines added while logging is off are dropped, not kept for later.
  AddLogLine("dropped");
  EXPECT_EQ(LogText(), "");
  SetLogging(true);
  AddLogLine("id=<script>alert('x')</script>&\"");
  EXPECT_EQ(Messages(LogText()),
            std::vector<std::string>{"id=&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"});
}

TEST_F(ModuleState, BoundDropsTheOldestParagraphsWhole) {
  ResetModuleState();
  SetLogging(true);
  ClearLog();
  const std::string line(1000, 'x');
  // Each paragraph takes 3 + 16 + 4 bytes plus a message of up to 1004, so 1027 at most. Dropping
  // whole paragraphs leaves the log within 1100 bytes of the bound, and the first kept message's
  // number is 1100 minus the count kept.
  for (int i = 0; i < 1100; ++i) AddLogLine(std::to_string(i) + line);
  std::string log = LogText();
  EXPECT_LE(log.size(), kMaxLogBytes);
  EXPECT_GT(log.size(), kMaxLogBytes - 1100);
  std::vector<std::string> messages = Messages(log);
  EXPECT_EQ(messages.back(), "1099" + line);
  EXPECT_EQ(messages.front(), std::to_string(1100 - messages.size()) + line);
}

TEST_F(ModuleState, OversizedLineIsCutBetweenEscapesAndStandsAlone) {
  ResetModuleState();
  SetLogging(true);
  AddLogLine("small");
  // Each "&" becomes "&amp;", five bytes, so the cut leaves the log within five bytes of the
  // bound. The line fills the log on its own, so "small" is dropped.
  AddLogLine(std::string(kMaxLogBytes, '&'));
  std::string log = LogText();
  EXPECT_LE(log.size(), kMaxLogBytes);
  EXPECT_GT(log.size(), kMaxLogBytes - 5);
  std::vector<std::string> messages = Messages(log);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(log.ends_with("&amp;</p>"));
}

// A paragraph takes at most kMaxLogBytes: "<p>", the stamp, the escaped message cut
// between characters, "</p>".
TEST_F(ModuleState, MessageIsCutAtTheLastWholeCharacterThatFits) {
  // The room left for a message after "<p>", the 16-character stamp and "</p>".
  constexpr size_t kRoom = kMaxLogBytes - 3 - 16 - 4;
  const std::string x(kRoom, 'x');
  const struct {
    std::string prefix, text, logged;
  } cases[] = {
      {x, "", x},
      {x, "y", x},
      {x.substr(5), "&", x.substr(5) + "&amp;"},
      {x.substr(4), "&", x.substr(4)},
      {x.substr(1), "&", x.substr(1)},
      {x.substr(4) + "\"", "", x.substr(4)},
      {x.substr(2), "<>", x.substr(2)},
      {x.substr(6), "<>", x.substr(6) + "&lt;"},
      {"", x.substr(3) + "'", x.substr(3)},
      {"<", x, "&lt;" + x.substr(4)},
  };
  ResetModuleState();
  SetLogging(true);
  for (const auto& c : cases) {
    // A text escaped already is cut as its plain text is.
    for (const bool escaped : {false, true}) {
      ClearLog();
      if (escaped) {
        // Text escaped already is cut at the same place, never inside an entity.
        AddEscapedLogLine(c.prefix, HtmlEscape(c.text));
      } else {
        AddLogLine(c.prefix, c.text);
      }
      const std::vector<std::string> messages = Messages(LogText());
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].size(), c.logged.size()) << c.prefix.size() << " + " << c.text << escaped;
      EXPECT_EQ(messages[0], c.logged) << c.prefix.size() << " + " << c.text << escaped;
    }
  }
}

// Lines are stamped with the local time of the second they were added in, a line of a
// later second with that second.
TEST_F(ModuleState, EachLineIsStampedWithItsOwnSecond) {
  ResetModuleState();
  SetLogging(true);
  ClearLog();
  std::vector<std::time_t> seconds;
  for (int i = 0; i < 2; ++i) {
    const std::time_t earlier = seconds.empty() ? 0 : seconds.back();
    while (std::time(nullptr) == earlier) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seconds.push_back(std::time(nullptr));
    AddLogLine("a line");
  }
  const std::string log = LogText();
  std::vector<std::string> stamps;
  for (size_t at = 0; (at = log.find("<p>", at)) != std::string::npos; at += 3) {
    stamps.push_back(log.substr(at + 3, 16));
  }
  ASSERT_EQ(stamps.size(), seconds.size());
  for (size_t i = 0; i < seconds.size(); ++i) {
    // The line's own clock reading may lie in the next second already.
    const std::string expected = FormatDateTime("dd mmm hh:nn:ss ", FromTimeT(seconds[i]));
    const std::string next = FormatDateTime("dd mmm hh:nn:ss ", FromTimeT(seconds[i] + 1));
    EXPECT_TRUE(stamps[i] == expected || stamps[i] == next) << stamps[i] << " for " << expected;
  }
  EXPECT_NE(stamps[0], stamps[1]);
}

// New pool instances come and go with bursts of requests; none may wipe the log or
// undo the admin's switch.
TEST_F(ModuleState, LaterModuleCreationsKeepTheLogAndTheSwitch) {
  Start("logging=true\n");
  AddLogLine("marker");
  SetLogging(false);
  // Later creations keep the log and the switch: the three messages are the two start lines and
  // "marker", and logging stays off.
  InitializeModuleState();
  InitializeModuleState();
  EXPECT_FALSE(LoggingEnabled());
  std::vector<std::string> messages = Messages(LogText());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages.back(), "marker");
}

TEST_F(ModuleState, ChangedSettingsFileIsReloadedOnTheRequestPath) {
  std::filesystem::create_directories(dir_.Path("x"));
  Start("noimagepath=/a.png\n");
  // FakeClock lets the test move time with Advance.
  FakeClock clock;
  RefreshModuleSettings();  // unchanged, and too soon after the start anyway
  EXPECT_EQ(CurrentModuleSettings().no_image_path, "/a.png");
  dir_.Write("pixconv.inf", "noimagepath=/bb.png\nsourceroots=" + dir_.Path("x") + ";/\n");
  RefreshModuleSettings();  // looked at most once a second, and not before it is quiet
  EXPECT_EQ(CurrentModuleSettings().no_image_path, "/a.png");
  // Two quiet periods pass, so the changed file is due for a check and has been left alone long
  // enough.
  clock.Advance(2 * kSettingsQuietNs);
  RefreshModuleSettings();
  ModuleSettings s = CurrentModuleSettings();
  EXPECT_EQ(s.no_image_path, "/bb.png");
  // The roots are split at ";".
  ASSERT_TRUE(s.source_roots);
  EXPECT_EQ(*s.source_roots, (std::vector<std::string>{dir_.Path("x"), "/"}));
  std::vector<std::string> messages = Messages(LogText());
  EXPECT_EQ(messages.back(), "Settings reloaded");
  EXPECT_EQ(messages.front(), "First Touch.");  // the log is kept
  // The reload line is logged even though the file leaves logging off.
  EXPECT_FALSE(LoggingEnabled());

  // A file whose checks find an error is not applied: the settings in force stay.
  dir_.Write("pixconv.inf", "noimagepath=/c.png\ngetsource=" + dir_.Path("missing") + "/\n");
  clock.Advance(2 * kSettingsQuietNs);
  RefreshModuleSettings();
  EXPECT_EQ(CurrentModuleSettings().no_image_path, "/bb.png");
  // No new reload line is logged for the rejected file.
  EXPECT_EQ(Messages(LogText()).back(), "Settings reloaded");
}

}  // namespace
}  // namespace lumo::viewer
