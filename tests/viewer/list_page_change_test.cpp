// The list page while its store changes, with the caches on: every change is seen by the
// very next request, also one made in the same second as the request before, and every
// answer is what a run without caches gives; sixteen readers and a writer agree name by
// name; with logging on, a kept answer logs what an answer built anew logs. The stand-in
// image library lies beside the test program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "imagelib/image_info_cache.h"
#include "platform/file_stamp.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "security/code_codec.h"
#include "tests/support/tiff_writer.h"
#include "tests/viewer/viewer_fixture.h"
#include "util/clock.h"
#include "util/text.h"
#include "viewer/escape_url.h"
#include "viewer/kept_pages.h"
#include "viewer/module_state.h"

namespace lumo::viewer {
namespace {

using namespace std::chrono_literals;

// Codes carry the time of the request: the page with each code replaced by "CODE".
std::string WithoutCodes(std::string page) {
  for (size_t at = page.find("Security="); at != std::string::npos; at = page.find("Security=", at + 1)) {
    const size_t from = at + 9, to = page.find('"', from);
    if (to == std::string::npos) break;
    page.replace(from, to - from, "CODE");
  }
  return page;
}

void SetCaches(bool on) {
  SetListingCacheBudget(on ? kDefaultListingCacheBytes : 0);
  SetImageInfoCacheBudget(on ? kDefaultImageInfoCacheBytes : 0);
  SetTemplateCacheBudget(on ? kDefaultTemplateCacheBytes : 0);
  SetKeptPagesBudget(on ? kDefaultKeptPagesBytes : 0);
}

// The plain texts of the page's codes, in order.
std::vector<std::string> CodeTexts(const std::string& page) {
  std::vector<std::string> texts;
  for (size_t at = page.find("Security="); at != std::string::npos; at = page.find("Security=", at + 1)) {
    std::string code = page.substr(at + 9, page.find('"', at) - at - 9);
    for (size_t p; (p = code.find('%')) != std::string::npos;) {
      code.replace(p, 3, 1, static_cast<char>(std::stoi(code.substr(p + 1, 2), nullptr, 16)));
    }
    texts.push_back(DecodeCodeText(code, kCodeKey));
  }
  return texts;
}

class ListPageChange : public testing::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    SetCaches(true);
  }
  std::string Query(const std::string& id) { return "id=" + id + "&src=" + EscapeUrlText(store_) + "&ptn=**"; }
  // The page and the redirect, as one text.
  std::string Answer(const std::string& id) {
    auto server = ShowImage(Query(id));
    return WithoutCodes(server->body) + "|redirect:" + server->redirect_url;
  }
  // The answer without caches; the caches start empty afterwards.
  std::string UncachedAnswer(const std::string& id) {
    SetCaches(false);
    std::string answer = Answer(id);
    SetCaches(true);
    return answer;
  }
  void Touch(const std::string& relative) { dir_.Write("store/" + relative, "x"); }
  // Writes the file in place (the same inode when it exists).
  void Tiff(const std::string& relative, uint32_t width, uint32_t height) {
    std::filesystem::create_directories(std::filesystem::path(store_ + relative).parent_path());
    testing::WriteTiff(store_ + relative, testing::SamePages(2, {.width = width, .height = height}));
  }
};

TEST_F(ListPageChange, EveryChangeIsSeenByTheVeryNextRequestAsWithoutCaches) {
  Touch("11/11111.jpg");
  Touch("22/22222.jpg");
  Touch("22/22222_b.jpg");
  Touch("33/33333_a.jpg");
  Tiff("44/44444.tif", 48, 64);
  Touch("55/55555.jpg");
  const std::vector<std::string> ids = {"11111", "22222", "33333", "44444", "55555"};
  {
    FakeClock later;  // left alone: listings, facts and template are kept
    later.Advance(2 * kTimestampGranularityNs);
    for (const std::string& id : ids) ASSERT_EQ(Answer(id).find("redirect:/"), std::string::npos) << id;
  }

  const auto tiff_size = std::filesystem::file_size(store_ + "44/44444.tif");
  Touch("11/11111_b.jpg");
  std::filesystem::remove(store_ + "22/22222_b.jpg");
  std::filesystem::rename(store_ + "33/33333_a.jpg", store_ + "33/33333_c.jpg");
  Tiff("44/44444.tif", 64, 48);  // rewritten in place, padded to the same size
  std::filesystem::resize_file(store_ + "44/44444.tif", tiff_size);
  ASSERT_EQ(std::filesystem::file_size(store_ + "44/44444.tif"), tiff_size);
  std::filesystem::create_directory(store_ + "55/55555_dir");
  dir_.Write("_templates/lumopage.htm", "<#URLARRAY>#<#dropdown>#<#urlcount>");  // same size
  const std::vector<std::string> seen = {"11111_b.jpg", "22222.jpg ", "33333_c.jpg", "\"64,48\"", "55555_dir"};
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string cached = Answer(ids[i]);
    EXPECT_NE(cached.find(seen[i]), std::string::npos) << cached;
    EXPECT_EQ(cached.find('|'), cached.find("|redirect:")) << "old template: " << cached;
    EXPECT_EQ(cached, UncachedAnswer(ids[i]));
  }

  // Once more within the same second as the requests before.
  Touch("11/11111_c.jpg");
  std::filesystem::remove(store_ + "22/22222.jpg");
  Tiff("44/44444.tif", 48, 64);
  for (const char* id : {"11111", "22222", "44444"}) {
    const std::string cached = Answer(id);
    EXPECT_EQ(cached, UncachedAnswer(id));
  }
  EXPECT_NE(Answer("11111").find("11111_c.jpg"), std::string::npos);
  EXPECT_EQ(Answer("22222"), "|redirect:/images/nopic.png");
  EXPECT_NE(Answer("44444").find("\"48,64\""), std::string::npos);
}

TEST_F(ListPageChange, AKeptPageHasFreshCodesAndTheFactsOfTheFilesItsLinksName) {
  Tiff("12/12345.tif", 48, 64);
  // With the pattern "***" the id "56" lists the folder "56", whose "567.tif" is linked
  // there, not in the folder "567" that the name's own characters pick.
  Tiff("56/567.tif", 48, 64);
  Touch("567/567.tif");
  // A name holding "\" links (and reads) the file "34567/x.tif" of the folder listed.
  Touch("34/34567\\x.tif");
  Tiff("34/34567/x.tif", 48, 64);
  const std::string query = "id=56&src=" + EscapeUrlText(store_) + "&ptn=***";
  std::this_thread::sleep_for(1100ms);
  const std::string first = ShowImage(Query("12345"))->body;
  ASSERT_NE(ShowImage(query)->body.find("\"48,64\""), std::string::npos);
  ASSERT_NE(Answer("34567").find("\"48,64\""), std::string::npos);

  for (const char* rewritten : {"56/567.tif", "34/34567/x.tif"}) {
    const auto tiff_size = std::filesystem::file_size(store_ + rewritten);
    Tiff(rewritten, 64, 48);
    std::filesystem::resize_file(store_ + rewritten, tiff_size);
  }
  const std::string listed_folder = WithoutCodes(ShowImage(query)->body);
  EXPECT_NE(listed_folder.find("\"64,48\""), std::string::npos) << listed_folder;
  EXPECT_NE(listed_folder.find(EscapeUrlText(store_ + "56\\567.tif")), std::string::npos) << listed_folder;
  const std::string backslashed = Answer("34567");
  EXPECT_NE(backslashed.find("\"64,48\""), std::string::npos) << backslashed;
  EXPECT_EQ(backslashed, UncachedAnswer("34567"));

  std::this_thread::sleep_for(1100ms);  // the codes of the next answer carry a later second
  const std::string second = ShowImage(Query("12345"))->body;
  EXPECT_EQ(WithoutCodes(second), WithoutCodes(first));
  const std::vector<std::string> before = CodeTexts(first), after = CodeTexts(second);
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].substr(0, 11), "<12345.tif>");
    EXPECT_GT(after[i], before[i]) << "a code kept from an earlier answer";
  }
}

// The id's folder stored in another letter case: renamed, it is linked under its new name
// by the very next answer, though the files in it stay as they were.
TEST_F(ListPageChange, AFolderFoundInAnotherCaseIsLinkedUnderTheNameItHasNow) {
  Tiff("FA/fax0042.tif", 48, 64);
  FakeClock later;  // left alone: listings, facts and the page are kept
  later.Advance(2 * kTimestampGranularityNs);
  const std::string first = Answer("fax0042");
  ASSERT_NE(first.find(EscapeUrlText(store_ + "FA\\fax0042.tif") + "&page=1"), std::string::npos) << first;
  std::filesystem::rename(store_ + "FA", store_ + "Fa");
  const std::string renamed = Answer("fax0042");
  EXPECT_NE(renamed.find(EscapeUrlText(store_ + "Fa\\fax0042.tif") + "&page=1"), std::string::npos) << renamed;
  EXPECT_EQ(renamed, UncachedAnswer("fax0042"));
}

// With logging on, pages are kept too: a kept answer logs what an answer built anew logs,
// with its own codes, also when its template is gone.
TEST_F(ListPageChange, AKeptAnswerLogsWhatAnAnswerBuiltAnewLogs) {
  Tiff("12/12345.tif", 48, 64);
  Touch("12/12345 <b>&'\"%.png");
  SetLogging(true);
  FakeClock later;  // left alone: the page is kept
  later.Advance(2 * kTimestampGranularityNs);
  auto answer = [&] {
    ClearLog();
    const std::string page = ShowImage(Query("12345"))->body;
    return std::pair(page, LogMessages());
  };
  const auto [first_page, first_log] = answer();
  ASSERT_EQ(first_log.size(), 12u);
  for (int i = 0; i < 2; ++i) {
    const auto [page, log] = answer();
    EXPECT_EQ(WithoutCodes(page), WithoutCodes(first_page));
    ASSERT_EQ(log.size(), first_log.size());
    const std::string url_array = "URLArrayText was " + HtmlEscape(page.substr(0, page.find('|')));
    for (size_t line = 0; line < log.size(); ++line) {
      EXPECT_EQ(log[line], line == 7 || line == 9 ? url_array : first_log[line]) << "line " << line;
    }
  }

  std::filesystem::remove(dir_.Path("_templates/lumopage.htm"));
  const auto [kept_error, kept_log] = answer();
  SetCaches(false);
  const auto [new_error, new_log] = answer();
  EXPECT_NE(kept_error.find("<b>Template Error:</b>"), std::string::npos) << kept_error;
  EXPECT_EQ(kept_error, new_error);
  ASSERT_EQ(kept_log.size(), 9u);
  ASSERT_EQ(new_log.size(), 9u);
  // In the log a code stands between "Security=" and an escaped quotation mark.
  auto without_codes = [](std::string line) {
    for (size_t at = line.find("Security="); at != std::string::npos; at = line.find("Security=", at + 1)) {
      line.replace(at + 9, line.find("&quot;", at) - at - 9, "CODE");
    }
    return line;
  };
  for (size_t line = 0; line < kept_log.size(); ++line) {
    EXPECT_EQ(without_codes(kept_log[line]), without_codes(first_log[line])) << "line " << line;
    EXPECT_EQ(without_codes(new_log[line]), without_codes(first_log[line])) << "line " << line;
  }
}

// Answers made at once, kept or built anew, each log their twelve lines whole while the
// log is read.
TEST_F(ListPageChange, AnswersMadeAtOnceLogEveryLineWhole) {
  constexpr int kReaders = 8, kAnswers = 20;
  Tiff("12/12345.tif", 48, 64);
  Touch("12/12345.png");
  SetLogging(true);
  FakeClock later;  // left alone: the page is kept after the first answers
  later.Advance(2 * kTimestampGranularityNs);
  ClearLog();
  std::atomic<bool> done{false};
  std::thread log_reader([&] {
    while (!done) {
      const std::string log = LogText();
      ASSERT_TRUE(log.empty() || (log.starts_with("<p>") && log.ends_with("</p>")));
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kAnswers; ++i) {
        ASSERT_NE(ShowImage(Query("12345"))->body.find("12345.png"), std::string::npos);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  done = true;
  log_reader.join();
  const std::vector<std::string> lines = LogMessages();
  ASSERT_EQ(lines.size(), 12u * kReaders * kAnswers);
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  };
  EXPECT_EQ(count("URLStem was "), kReaders * kAnswers);
  EXPECT_EQ(count("URLArrayText was  URLArray[0] = &quot;"), 2 * kReaders * kAnswers);
  EXPECT_EQ(count("URLCount was 3"), kReaders * kAnswers);
  EXPECT_EQ(count("DropDown was &lt;option&gt;12345.png ("), kReaders * kAnswers);
}

// The writer numbers the folder's states: state k is the set of names after its k-th
// change. A request that began in state s0 and ended in state s1 may show each name as it
// was in any state from s0 to s1 + 1 (the change after s1 may have been made but not yet
// numbered); a name shown as it was only before s0 is a stale answer.
TEST_F(ListPageChange, SixteenReadersAndAWriterAgreeNameByName) {
  constexpr int kNames = 16, kReaders = 16;
  const std::string folder = store_ + "12/";
  std::filesystem::create_directories(folder);
  auto name = [](int i) { return "12345_" + std::to_string(10 + i) + ".jpg"; };
  std::vector<uint32_t> states;  // one bit per name
  states.reserve(1 << 20);
  states.push_back(0x00FF);
  for (int i = 0; i < 8; ++i) Touch("12/" + name(i));
  std::atomic<size_t> state{0};
  std::atomic<bool> done{false};

  // Bursts of changes with pauses long enough for listings to be kept in between.
  std::thread writer([&] {
    std::mt19937 random(17);
    uint32_t names = states[0];
    bool first = true;
    for (auto burst : {1200ms, 1000ms, 600ms}) {  // 5 s in all, with the pauses
      if (!first) std::this_thread::sleep_for(1100ms);
      first = false;
      for (auto end = std::chrono::steady_clock::now() + burst;
           std::chrono::steady_clock::now() < end && states.size() < states.capacity();) {
        const int i = static_cast<int>(random() % kNames);
        const std::string path = folder + name(i);
        if (names & (1u << i)) {
          unlink(path.c_str());
        } else {
          close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        names ^= 1u << i;
        states.push_back(names);
        state.store(states.size() - 1, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    }
    done = true;
  });

  struct Seen {
    size_t first, last;
    uint32_t names;
  };
  std::vector<std::vector<Seen>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!done) {
        const size_t first = state.load(std::memory_order_acquire);
        auto server = ShowImage(Query("12345"));
        const size_t last = state.load(std::memory_order_acquire);
        uint32_t names = 0;
        const std::string& page = server->body;
        for (size_t at = page.find("<option>"); at != std::string::npos; at = page.find("<option>", at + 1)) {
          const std::string shown = page.substr(at + 8, page.find(" (", at) - at - 8);
          int i = 0;
          while (i < kNames && name(i) != shown) ++i;
          ASSERT_LT(i, kNames) << "unknown name " << shown;
          names |= 1u << i;
        }
        seen[static_cast<std::size_t>(r)].push_back({first, last, names});
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();

  size_t answers = 0;
  for (const auto& reader : seen) {
    for (const Seen& s : reader) {
      ++answers;
      const size_t last = std::min(s.last + 1, states.size() - 1);
      for (int i = 0; i < kNames; ++i) {
        const bool shown = s.names & (1u << i);
        bool held = false;
        for (size_t k = s.first; k <= last && !held; ++k) held = ((states[k] >> i) & 1) == shown;
        ASSERT_TRUE(held) << name(i) << (shown ? " shown" : " missing") << " in an answer made in states "
                          << s.first << " to " << s.last;
      }
    }
  }
  EXPECT_GT(answers, static_cast<size_t>(kReaders));
  RecordProperty("answers", static_cast<int>(answers));
  RecordProperty("states", static_cast<int>(states.size()));
}

}  // namespace
}  // namespace lumo::viewer
