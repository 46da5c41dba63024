// Matching file names against a wildcard pattern and ordering them, as directory
// enumeration lists them. ASCII letter case is ignored; other bytes compare as they are.
// Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace lumo {

// True when the name matches the pattern, ASCII letter case ignored: "*" stands for any
// run of characters (none included), "?" for exactly one, and a pattern ending in ".*"
// also matches where the name ends before that ".*" ("12345*.*" matches "12345").
bool MatchesFilePattern(std::string_view pattern, std::string_view name);

// Orders names as the enumeration lists them: byte by byte with the ASCII letters
// folded to capitals, and names equal that way by their bytes.
bool FileNameLess(std::string_view a, std::string_view b);

}  // namespace lumo
