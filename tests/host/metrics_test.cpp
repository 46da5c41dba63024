/*
 * Tests Metrics, which counts answers, outcome words and places per mount index and writes them as
 * exposition text. It also tests reading process figures from a proc stat line. LinesStarting
 * picks values out of that text by line prefix, so each check sees exactly the samples written
 * under one name and label set.
 */
#include "host/metrics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "host/process_metrics.h"

namespace lumo::host {
namespace {

// Returns what follows start on each line that begins with it, in text order.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(start)) lines.push_back(line.substr(start.size()));
  }
  return lines;
}

TEST(MetricsTest, AnswersCountByMountAndExactCodeWithSamplesOnlyForCodesSent) {
  Metrics metrics({"/a", "/b"});
  // Mount indices follow the order of the paths given to the constructor. Answers counted with
  // kNoMount are labelled "-" and come after the mounts.
  metrics.CountAnswer(0, 404, 10);
  metrics.CountAnswer(0, 404, 10);
  metrics.CountAnswer(1, 200, 10);
  metrics.CountAnswer(Metrics::kNoMount, 503, 10);
  EXPECT_EQ(LinesStarting(metrics.Exposition(0), "lumohost_requests_total{"),
            (std::vector<std::string>{"mount=\"/a\",code=\"404\"} 2",
                                      "mount=\"/b\",code=\"200\"} 1",
                                      "mount=\"-\",code=\"503\"} 1"}));
}

TEST(MetricsTest, OutcomesCountByWordUpToALimitThenAsOther) {
  Metrics metrics({"/a"});
  metrics.CountOutcome(0, "list");
  metrics.CountOutcome(0, "list");
  metrics.CountOutcome(0, "");
  for (size_t i = 0; i < Metrics::kMaxOutcomes + 5; ++i) metrics.CountOutcome(0, "w" + std::to_string(i));
  const std::vector<std::string> lines =
      LinesStarting(metrics.Exposition(0), "lumohost_extension_outcomes_total{mount=\"/a\",");
  // The cap includes the "other" line: list, none, 61 words and other make kMaxOutcomes lines, so
  // kMaxOutcomes is 64.
  ASSERT_EQ(lines.size(), Metrics::kMaxOutcomes);
  EXPECT_EQ(lines[0], "outcome=\"list\"} 2");
  EXPECT_EQ(lines[1], "outcome=\"none\"} 1");
  // 61 words fit beside these two; the last place counts the other eight.
  EXPECT_EQ(lines.back(), "outcome=\"other\"} 8");
}

// (in use, waiting) of the mount.
std::pair<std::string, std::string> Places(const Metrics& metrics, const std::string& mount) {
  const std::string text = metrics.Exposition(0);
  const std::string labels = "{mount=\"" + mount + "\"} ";
  auto one = [&](const std::string& name) {
    std::vector<std::string> values = LinesStarting(text, name + labels);
    // A missing or repeated sample gives a marker that matches no expected value, so the check
    // fails.
    return values.size() == 1 ? values[0] : "missing or repeated";
  };
  return {one("lumohost_places_in_use"), one("lumohost_places_waiting")};
}

TEST(MetricsTest, PlacesFollowEachRequestFromWaitingToInUseAndOut) {
  using Gauges = std::pair<std::string, std::string>;
  Metrics metrics({"/a", "/b"});
  {
    Metrics::Waiting entering = metrics.Waits(0);
    // Each Waiting counts as waiting for as long as it lives.
    Metrics::Waiting refused = metrics.Waits(0);
    EXPECT_EQ(Places(metrics, "/a"), Gauges("0", "2"));
    {
      Metrics::InUse inside = entering.Enter();
      // Enter moves one place from waiting to in use on mount 0 only, and the entered Waiting
      // stops counting as waiting.
      EXPECT_EQ(Places(metrics, "/a"), Gauges("1", "1"));
      EXPECT_EQ(Places(metrics, "/b"), Gauges("0", "0"));
    }
    // The InUse is gone, so in use drops back, and only the never-entered Waiting still waits.
    EXPECT_EQ(Places(metrics, "/a"), Gauges("0", "1"));
  }
  EXPECT_EQ(Places(metrics, "/a"), Gauges("0", "0"));
}

TEST(ProcessMetricsTest, ReadsTheStatLineAfterACommandWithSpacesAndParentheses) {
  // Field N of proc(5) holds N * 10 from field 4 on.
  std::string fields = " S";
  for (int field = 4; field <= 52; ++field) fields += " " + std::to_string(field * 10);
  // The command "a) b (c" holds blanks and parentheses, and the values below only match if fields
  // are counted from its last closing parenthesis. CPU ticks are fields 14 plus 15; threads,
  // start, virtual size and resident pages are fields 20, 22, 23 and 24.
  std::optional<ProcessStat> stat = ParseProcessStat("4711 (a) b (c)" + fields + "\n");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->cpu_ticks, 140u + 150u);
  EXPECT_EQ(stat->threads, 200u);
  EXPECT_EQ(stat->start_ticks, 220u);
  EXPECT_EQ(stat->virtual_bytes, 230u);
  EXPECT_EQ(stat->resident_pages, 240u);

  std::string not_a_number = fields;
  // Field 14 becomes "1x0", so a single non-numeric field refuses the whole line.
  not_a_number.replace(not_a_number.find(" 140 "), 5, " 1x0 ");
  const std::vector<std::string> bad_lines = {"", "4711 a" + fields, "4711 (a) S 1 2 3",
                                              "4711 (a)" + not_a_number};
  for (const std::string& bad : bad_lines) {
    EXPECT_FALSE(ParseProcessStat(bad).has_value()) << bad;
  }
}

TEST(ProcessMetricsTest, WritesEveryFamilyOnceWithOneSample) {
  std::string out;
  WriteProcessMetrics(out);
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                           "process_virtual_memory_bytes", "process_threads",
                           "process_start_time_seconds", "process_open_fds", "process_max_fds"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LinesStarting(out, std::string("# HELP ") + name + " ").size(), 1u);
    EXPECT_EQ(LinesStarting(out, std::string("# TYPE ") + name + " ").size(), 1u);
    std::vector<std::string> values = LinesStarting(out, std::string(name) + " ");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_GE(std::stod(values[0]), 0);  // CPU time may still be 0
  }
}

}  // namespace
}  // namespace lumo::host
