/*
 * Tests MatchesMask. The match covers the whole text and ignores letter case. '*' stands for any
 * run, '?' for exactly one character, and '[...]' for a set with ranges and '!' negation. An
 * unclosed '[' matches itself literally.
 */
#include "frame/path_mask.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

// "*.tif" refuses "x.tiff" because the mask must cover the whole text. The long run of "*a"
// against text with no "c" must come back false. "[\xD5-x]" matches nothing because 0xD5 is above
// 'x'.
TEST(PathMask, MatchesWholeTextWithWildcardsAndSets) {
  struct Case {
    const char* text;
    const char* mask;
    bool matches;
  } cases[] = {
      {"/ShowImage", "/ShowImage", true},  {"/SHOWIMAGE", "/showimage", true},
      {"/ShowImage/", "/ShowImage", false}, {"/Show", "/ShowImage", false},
      {"/ShowImage.htm", "/ShowImage", false}, {"", "/ShowImage", false},
      {"", "", true},                      {"/a/b/c", "/a/*", true},
      {"/abc", "/a?c", true},              {"/ac", "/a?c", false},
      {"/b1", "/[abc]1", true},            {"/B1", "/[abc]1", true},
      {"/d1", "/[abc]1", false},           {"/q", "/[a-z]", true},
      {"/q", "/[!a-z]", false},            {"/7", "/[!a-z]", true},
      {"/[x", "/[x", true},                {"aaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"x.tif", "*.tif", true},            {"x.tiff", "*.tif", false},
      // Ranges order bytes from 0 to 255: one from a high byte down to "x" is empty.
      {"q", "[\xD5-x]", false},             {"\xE9", "[a-\xFF]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.mask);
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.matches);
  }
}

}  // namespace
}  // namespace lumo
