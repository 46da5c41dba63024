#include "common/http_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {
namespace {

using namespace std::string_view_literals;

constexpr std::time_t kNov1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::time_t kNow = 1797163200;     // Sun, 13 Dec 2026 12:00:00 GMT

struct ParseCase {
  std::string_view text;
  std::optional<std::time_t> expected;
};

TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  const ParseCase cases[] = {
      // The three forms.
      {"Sun, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kNov1994},
      {"Sun Nov  6 08:49:37 1994", kNov1994},
      {"Wed Nov 16 08:49:37 1994", 784975777},
      {"Sun Nov 06 08:49:37 1994", kNov1994},
      // Spaces and tabs around the value are dropped; other white space is refused.
      {" Sun, 06 Nov 1994 08:49:37 GMT ", kNov1994},
      {"\t Sun, 06 Nov 1994 08:49:37 GMT\t", kNov1994},
      {"\tSun Nov  6 08:49:37 1994 ", kNov1994},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\0junk"sv, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      // Any real day name passes, whether or not it fits the date; nothing else does.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kNov1994},
      {"Friday, 06-Nov-94 08:49:37 GMT", kNov1994},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Xyzday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Xyz Nov  6 08:49:37 1994", std::nullopt},
      {", 06 Nov 1994 08:49:37 GMT", std::nullopt},
      // Each form has its own length of day name.
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sunday Nov  6 08:49:37 1994", std::nullopt},
      // Names and the zone are case-sensitive.
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
      {"SUNDAY, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      // The grammar is exact: spacing, digit counts, nothing missing or left over.
      {"Sun,06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, +6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 01994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun Nov   6 08:49:37 1994", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMTX", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"yesterday", std::nullopt},
      // The calendar must hold the date.
      {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Dec 1994 08:49:37 GMT", std::nullopt},
      {"Sun Feb 30 08:49:37 1994", std::nullopt},
      // The clock runs to 23:59:59; 23:59:60, the leap second, stays in its day.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},
      {"Sat Dec 31 23:59:60 2016", 1483228799},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      // Any four-digit year, before 1970 as well.
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Wed Dec 31 23:59:59 1969", -1},
      {"Thu, 01 Mar 1900 00:00:00 GMT", -2203891200},
      {"Sat, 01 Jan 0000 00:00:00 GMT", -62167219200},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // Two-digit years reach at most 50 years past the present moment (kNow).
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Wednesday, 31-Dec-69 23:59:59 GMT", 3155759999},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},
      {"Sunday, 13-Dec-76 12:00:00 GMT", 3375086400},
      {"Monday, 13-Dec-76 12:00:01 GMT", 219326401},
      {"Saturday, 29-Feb-76 00:00:00 GMT", 3350160000},
      {"Monday, 30-Feb-76 00:00:00 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 23:59:60 GMT", 784166399},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(ParseHttpDate(c.text, kNow), c.expected);
  }
}

TEST(HttpDate, TwoDigitYearsFollowTheClock) {
  std::tm today{};
  const std::time_t now = std::time(nullptr);
  gmtime_r(&now, &today);
  // 1 January of the year 50 years on is less than 50 years ahead: read as ahead.
  const int digits = (today.tm_year + 1900 + 50) % 100;
  char text[48];
  std::snprintf(text, sizeof text, "Monday, 01-Jan-%02d 00:00:00 GMT", digits);
  const std::optional<std::time_t> parsed = ParseHttpDate(text);
  ASSERT_TRUE(parsed);
  EXPECT_GT(*parsed, now);
  EXPECT_EQ(parsed, ParseHttpDate(text, now));
}

struct FormatCase {
  std::time_t time;
  std::string_view text;
};

TEST(HttpDate, FormatsImfFixdate) {
  constexpr std::time_t kMax = std::numeric_limits<std::time_t>::max();
  constexpr std::time_t kMin = std::numeric_limits<std::time_t>::min();
  const FormatCase cases[] = {
      {kNov1994, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1483228799, "Sat, 31 Dec 2016 23:59:59 GMT"},
      {1483228800, "Sun, 01 Jan 2017 00:00:00 GMT"},
      // Beyond four-digit years the ends of the range are written.
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {-62167219201, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {kMin, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {kMax, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(FormatHttpDate(c.time), c.text);
  }
}

TEST(HttpDate, ParsingWhatWasFormattedGivesTheTimeBack) {
  constexpr std::time_t kFirst = -62167219200;  // 0000-01-01 00:00:00
  constexpr std::time_t kLast = 253402300799;   // 9999-12-31 23:59:59
  // A step that is not a whole number of days, minutes or weeks, so every weekday,
  // month, day and clock field turns up.
  constexpr std::time_t kStep = 86400 * 367 + 3607;
  for (std::time_t t = kFirst; t <= kLast; t += kStep) {
    const std::string text = FormatHttpDate(t);
    ASSERT_EQ(ParseHttpDate(text), t) << text;
  }
  ASSERT_EQ(ParseHttpDate(FormatHttpDate(kLast)), kLast);
}

}  // namespace
}  // namespace lumo
