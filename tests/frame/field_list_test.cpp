/*
 * Tests FieldList::Parse, which splits text on '&' into lines, percent-decodes them, turns '+'
 * into a space and treats a leading quote as grouping. Value(name) looks a field up. Decoding
 * errors raise UrlDecodeError with the position of the bad escape.
 */
#include "frame/field_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo {
namespace {

// Flattens a FieldList through Count and Line(i) so whole results can be compared at once.
std::vector<std::string> Lines(const FieldList& list) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < list.Count(); ++i) lines.push_back(list.Line(i));
  return lines;
}

using L = std::vector<std::string>;

// An empty field between two '&' is kept, but a trailing empty one is dropped ("a=1&" gives one
// line). "%%" decodes to one '%', escapes may use either case of hex digit, and CR and LF split
// the text without leaving empty lines behind.
TEST(FieldList, SplitsAndDecodesFields) {
  struct Case {
    const char* text;
    L lines;
  } cases[] = {
      {"id=12&src=a+b%5Cc", {"id=12", "src=a b\\c"}},
      {"a=1&&b=2", {"a=1", "", "b=2"}},
      {"a=1&", {"a=1"}},
      {"&a", {"", "a"}},
      {"", {}},
      {"x=a%3Db", {"x=a=b"}},
      {"p=100%%", {"p=100%"}},
      {"a=%e9%C3", {"a=\xe9\xc3"}},
      {"\r\na=1\r\nb=2\n", {"a=1", "b=2"}},
      // A leading quote groups a stretch; the closing quote takes the separator's place.
      {"\"a&b\"&c", {"a&b", "", "c"}},
      {"\"a&b\"c", {"a&b", "c"}},
      // A quote inside a field is kept, and the character after it is skipped.
      {"x=\"a&b\"&c", {"x=\"a&b\"", "c"}},
      {"x=\"a\"bc&d", {"x=\"a\"", "c", "d"}},
      // A quote that never closes runs to the end of the text.
      {"x=\"a&b", {"x=\"a&b"}},
      {"\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lines(FieldList::Parse(c.text)), c.lines);
  }
}

// The string holds 8 bytes, but parsing stops at the NUL, so "&b=2" is never seen.
TEST(FieldList, TextEndsAtNul) {
  EXPECT_EQ(Lines(FieldList::Parse(std::string("a=1\0&b=2", 8))), L{"a=1"});
}

// Positions count from 1 within the field, not the whole text. In "x=1&b=%4g" the '%' is the third
// character of "b=%4g", which gives position 3.
TEST(FieldList, RefusesBrokenEscapesWithTheirPosition) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"a=%4", "Error decoding URL style (%XX) encoded string at position 3"},
      {"abc=%", "Error decoding URL style (%XX) encoded string at position 5"},
      {"a=%zz", "Invalid URL encoded character (%zz) at position 3"},
      {"x=1&b=%4g", "Invalid URL encoded character (%4g) at position 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      FieldList::Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const UrlDecodeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The first match wins, so "Id" finds "1", not "2". A field without '=' has an empty value, and
// only the first '=' separates. A missing name also gives "", so Value cannot tell absent from
// empty.
TEST(FieldList, ValueByNameTakesTheFirstMatchIgnoringCase) {
  FieldList list = FieldList::Parse("id=1&ID=2&novalue&x=a=b&empty=");
  EXPECT_EQ(list.Value("Id"), "1");
  EXPECT_EQ(list.Count(), 5u);
  EXPECT_EQ(list.Value("x"), "a=b");
  EXPECT_EQ(list.Value("novalue"), "");
  EXPECT_EQ(list.Value("empty"), "");
  EXPECT_EQ(list.Value("missing"), "");
}

}  // namespace
}  // namespace lumo
