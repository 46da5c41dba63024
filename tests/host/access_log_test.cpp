/*
 * Tests FormatLogLine and AccessLog. FormatLogLine writes an entry in combined log format plus two
 * more quoted fields, the status text and the outcome. AccessLog appends lines to a file and keeps
 * writing to the open file after it is renamed, until Reopen opens the path again. A path that
 * cannot be opened raises StartError naming it.
 */
#include "host/access_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/errors.h"
#include "tests/support/temp_dir.h"

namespace lumo::host {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fully filled entry. Time is in seconds since the epoch and is printed in local time.
LogEntry Entry() {
  LogEntry entry;
  entry.remote_addr = "127.0.0.1";
  entry.time = 784111777;
  entry.request_line = "GET /scripts/t.dll/info?a=1 HTTP/1.1";
  entry.status = 200;
  entry.body_bytes = 512;
  entry.referer = "http://ref/";
  entry.user_agent = "curl/7.88.1";
  entry.status_text = "200 OK";
  entry.outcome = "list";
  return entry;
}

TEST(FormatLogLineTest, CombinedFormatPlusStatusTextAndOutcome) {
  std::string line = FormatLogLine(Entry());
  const std::string start = "127.0.0.1 - - [";
  const std::string end =
      "] \"GET /scripts/t.dll/info?a=1 HTTP/1.1\" 200 512 \"http://ref/\" \"curl/7.88.1\" "
      "\"200 OK\" \"list\"\n";
  ASSERT_TRUE(line.starts_with(start)) << line;
  ASSERT_TRUE(line.ends_with(end)) << line;
  // Local time, "06/Nov/1994:08:49:37 +0000" in UTC: whatever the zone, the month stays.
  std::string time = line.substr(start.size(), line.size() - start.size() - end.size());
  EXPECT_EQ(time.size(), 26u) << time;
  EXPECT_EQ(time.substr(2, 10), "/Nov/1994:") << time;
  EXPECT_EQ(time.substr(17, 4), ":37 ") << time;
}

// Empty fields print as "-". A quote, a backslash, a newline and a high byte are written as \x
// plus two uppercase hex digits, so the only newline is the one ending the line.
TEST(FormatLogLineTest, EmptyFieldsAreDashesAndOddBytesEscaped) {
  LogEntry entry = Entry();
  entry.referer = "";
  entry.status_text = "";
  entry.outcome = "";
  entry.user_agent = "a\"b\\c\nd\xff";
  std::string line = FormatLogLine(entry);
  EXPECT_NE(line.find(R"( "-" "a\x22b\x5Cc\x0Ad\xFF" "-" "-")"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

// The earlier line survives, so the log appends. The renamed file gains two entries, one before
// and one after the rename, which makes 3 newlines; the reopened path gets the third entry.
TEST(AccessLogTest, AppendsAndReopens) {
  testing::TempDir dir;
  std::string path = dir.Path("access.log");
  dir.Write("access.log", "earlier line\n");
  AccessLog log(path);
  log.Write(Entry());
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  log.Write(Entry());  // still into the renamed file
  const Status reopened = log.Reopen();
  ASSERT_TRUE(reopened.ok()) << reopened.message();
  log.Write(Entry());
  std::string old_text = ReadAll(path + ".1");
  EXPECT_TRUE(old_text.starts_with("earlier line\n"));
  EXPECT_EQ(std::count(old_text.begin(), old_text.end(), '\n'), 3);
  std::string new_text = ReadAll(path);
  EXPECT_EQ(std::count(new_text.begin(), new_text.end(), '\n'), 1);
}

// The directory does not exist, so the constructor throws and the message names the path.
TEST(AccessLogTest, UnwritablePathStopsTheStart) {
  testing::TempDir dir;
  std::string path = dir.Path("missing/access.log");
  try {
    AccessLog log(path);
    FAIL() << "no error";
  } catch (const StartError& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
  }
}

}  // namespace
}  // namespace lumo::host
