#include "platform/file_pattern.h"

#include <algorithm>

#include "common/ascii.h"

namespace lumo {
namespace {

// "*" and "?" wildcards, ASCII letter case ignored. Greedy, going back only to the most
// recent "*": linear for the usual prefix-and-star masks.
bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAsciiByte(pattern[p]) == UpperAsciiByte(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesFilePattern(std::string_view pattern, std::string_view name) {
  if (MatchesWildcards(pattern, name)) return true;
  return pattern.ends_with(".*") && MatchesWildcards(pattern.substr(0, pattern.size() - 2), name);
}

bool FileNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = UpperAsciiByte(a[i]), y = UpperAsciiByte(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // equal but for letter case: a fixed order all the same
}

}  // namespace lumo
