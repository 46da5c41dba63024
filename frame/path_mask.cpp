#include "frame/path_mask.h"

#include "common/ascii.h"

namespace lumo {
namespace {

// Matches c against the set that opens at mask[pos] ("["). Sets *next past the set;
// returns false with *next == pos when the set is not closed.
bool MatchesSet(std::string_view mask, size_t pos, char c, size_t* next) {
  size_t close = mask.find(']', pos + 1);
  if (close == std::string_view::npos) {
    *next = pos;
    return false;
  }
  *next = close + 1;
  size_t i = pos + 1;
  bool negate = i < close && mask[i] == '!';
  if (negate) ++i;
  bool found = false;
  const unsigned char lc = LowerAsciiByte(c);
  for (; i < close; ++i) {
    if (i + 2 < close && mask[i + 1] == '-') {
      found = found || (lc >= LowerAsciiByte(mask[i]) && lc <= LowerAsciiByte(mask[i + 2]));
      i += 2;
    } else {
      found = found || lc == LowerAsciiByte(mask[i]);
    }
  }
  return found != negate;
}

// Whether the single mask element at mask[m] takes c; sets *next past the element.
bool MatchesOne(std::string_view mask, size_t m, char c, size_t* next) {
  if (mask[m] == '?') {
    *next = m + 1;
    return true;
  }
  if (mask[m] == '[') {
    bool matched = MatchesSet(mask, m, c, next);
    if (*next != m) return matched;
  }
  *next = m + 1;
  return LowerAsciiChar(mask[m]) == LowerAsciiChar(c);
}

}  // namespace

bool MatchesMask(std::string_view text, std::string_view mask) {
  // Greedy matching with one back-tracking point, the last "*" seen: linear in
  // practice and never exponential.
  size_t t = 0, m = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    size_t next = 0;
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      star_text = t;
    } else if (m < mask.size() && MatchesOne(mask, m, text[t], &next)) {
      m = next;
      ++t;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace lumo
