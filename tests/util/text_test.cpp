/*
 * Checks the text helpers and date encoding with table-driven cases. It covers cutting at a
 * separator, taking the text between two markers, building storage paths from an identifier and a
 * star pattern, case-insensitive replacement, HTML escaping, and encoding and formatting dates.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include "util/datetime.h"

namespace lumo {
namespace {

TEST(TextHelpers, CutAtTheFirstWholeCaseSensitiveSeparator) {
  struct Case {
    const char* text;
    const char* separator;
    const char* before;
    const char* after;
  } cases[] = {
      {"abc", "", "abc", ""},       {"=x", "=", "", "x"},      {"x=", "=", "x", ""},
      {"a==b", "=", "a", "=b"},     {"ABC", "b", "ABC", ""},   {"x--y-z", "--", "x", "y-z"},
      {"", "=", "", ""},            {"no sep", "=", "no sep", ""},
  };
  // A missing or empty separator leaves the whole text before and nothing after. Matching is
  // case-sensitive and cuts at the first whole separator, so "a==b" gives "a" and "=b".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.separator);
    EXPECT_EQ(TextBefore(c.text, c.separator), c.before);
    EXPECT_EQ(TextAfter(c.text, c.separator), c.after);
  }
}

TEST(TextHelpers, BetweenLooksForTheEndOnlyBehindTheStart) {
  EXPECT_EQ(TextBetween("a=1&b=2", "=", "&"), "1");
  EXPECT_EQ(TextBetween("x<id>y", "<", ">"), "id");
  // The "&" in front of "=" is ignored; with no end behind the start the rest, "c", comes back,
  // and with no start the result is empty.
  EXPECT_EQ(TextBetween("a&b=c", "=", "&"), "c");
  EXPECT_EQ(TextBetween("no separators", "=", "&"), "");
}

TEST(TextHelpers, StoragePathPicksIdentifierCharactersAtStars) {
  EXPECT_EQ(BuildStoragePath("12345", "**"), "12\\12345");
  // Each star takes the identifier character at its own position and every other character skips
  // one: "-**" takes positions 1 and 2, giving "23".
  EXPECT_EQ(BuildStoragePath("12345", "-**"), "23\\12345");
  EXPECT_EQ(BuildStoragePath("12345", "*-*"), "13\\12345");
  EXPECT_EQ(BuildStoragePath("12345", ""), "\\12345");
  EXPECT_EQ(BuildStoragePath("12345", "--"), "\\12345");
  // A star beyond the identifier's end contributes nothing.
  EXPECT_EQ(BuildStoragePath("12", "****"), "12\\12");
}

TEST(TextHelpers, ReplaceIgnoresCaseAndGoesOnBehindTheInsertedText) {
  EXPECT_EQ(ReplaceFirstIgnoreCase("/a/LumoWeb.dll/lumoweb.dll", "lumoweb.dll", "x"),
            "/a/x/lumoweb.dll");
  // Each inserted "<#a><#a>" holds the searched text, so the search must resume behind it or it
  // would never end.
  EXPECT_EQ(ReplaceAllIgnoreCase("<#A><#a>", "<#a>", "<#a><#a>"), "<#a><#a><#a><#a>");
  EXPECT_EQ(ReplaceAllIgnoreCase("plain", "<#a>", "x"), "plain");
}

TEST(TextHelpers, HtmlEscapeWritesReferencesForTheFiveMarkupCharactersOnly) {
  using namespace std::string_literals;
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<a href=\"x\">'&'</a>", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"&&", "&amp;&amp;"},
      {"&amp;", "&amp;amp;"},
      // NULs, control and non-ASCII bytes pass as they are.
      {"a\0<\0b"s, "a\0&lt;\0b"s},
      {"\x01\x7f\x80\xff\xc3\xa9>", "\x01\x7f\x80\xff\xc3\xa9&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlEscape(c.text), c.escaped) << c.text;
    std::string out = "kept<";
    // Escaped text is appended behind what is already there, leaving "kept<" as it was.
    AppendHtmlEscaped(out, c.text);
    EXPECT_EQ(out, "kept<" + c.escaped) << c.text;
  }
}

TEST(DateTime, EncodesFormatsAndRefusesImpossibleDates) {
  TDateTime t = 0;
  ASSERT_TRUE(TryEncodeDateTime({2026, 12, 7, 14, 3, 59, 0}, t));
  EXPECT_EQ(FormatDateTime("dd mmm hh:nn:ss ", t), "07 Dec 14:03:59 ");
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnss", t), "20261207140359");
  ASSERT_TRUE(TryEncodeDateTime({1899, 12, 30, 0, 0, 0, 0}, t));
  // 1899-12-30 at midnight is day zero of TDateTime.
  EXPECT_EQ(t, 0.0);
  ASSERT_TRUE(TryEncodeDateTime({2024, 2, 29, 23, 59, 59, 0}, t));
  EXPECT_EQ(FormatDateTime("dd mmm yyyy hh:nn", t), "29 Feb 2024 23:59");

  // Fields run year, month, day, hour, minute, second. Each of these is refused: Feb 29 in a
  // non-leap year, month 13, year 0, April 31, hour 24 and minute 60.
  const DateTimeParts invalid[] = {{2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
                                   {0, 1, 1, 0, 0, 0, 0},     {2024, 4, 31, 0, 0, 0, 0},
                                   {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}};
  for (const DateTimeParts& p : invalid) {
    SCOPED_TRACE(std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day));
    EXPECT_FALSE(TryEncodeDateTime(p, t));
  }
}

}  // namespace
}  // namespace lumo
