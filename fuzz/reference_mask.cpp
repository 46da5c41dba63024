#include "fuzz/reference_mask.h"

#include <string>
#include <utility>
#include <vector>

namespace lumo::fuzz {
namespace {

unsigned char Folded(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

struct Element {
  enum Kind { kStar, kAny, kSet, kLiteral } kind = kLiteral;
  char literal = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;  // folded, inclusive

  bool Takes(char c) const {
    const unsigned char folded = Folded(c);
    switch (kind) {
      case kAny:
        return true;
      case kLiteral:
        return Folded(literal) == folded;
      case kSet: {
        bool inside = false;
        for (const auto& [low, high] : ranges) inside = inside || (low <= folded && folded <= high);
        return inside != negated;
      }
      case kStar:
        break;
    }
    return false;
  }
};

// A set's body (between "[" and "]"): "!" first negates, "x-y" is a range when a
// character follows the "-", anything else stands for itself.
Element ParseSet(std::string_view body) {
  Element set;
  set.kind = Element::kSet;
  if (!body.empty() && body.front() == '!') {
    set.negated = true;
    body.remove_prefix(1);
  }
  while (!body.empty()) {
    if (body.size() >= 3 && body[1] == '-') {
      set.ranges.emplace_back(Folded(body[0]), Folded(body[2]));
      body.remove_prefix(3);
    } else {
      set.ranges.emplace_back(Folded(body[0]), Folded(body[0]));
      body.remove_prefix(1);
    }
  }
  return set;
}

std::vector<Element> Elements(std::string_view mask) {
  std::vector<Element> elements;
  for (size_t i = 0; i < mask.size(); ++i) {
    Element element;
    const size_t close = mask[i] == '[' ? mask.find(']', i + 1) : std::string_view::npos;
    if (mask[i] == '*') {
      element.kind = Element::kStar;
    } else if (mask[i] == '?') {
      element.kind = Element::kAny;
    } else if (close != std::string_view::npos) {
      element = ParseSet(mask.substr(i + 1, close - i - 1));
      i = close;
    } else {
      element.literal = mask[i];
    }
    elements.push_back(std::move(element));
  }
  return elements;
}

}  // namespace

bool ReferenceMatchesMask(std::string_view text, std::string_view mask) {
  const std::vector<Element> elements = Elements(mask);
  // row[e]: the text read so far matches the first e elements.
  std::vector<char> row(elements.size() + 1, 0);
  row[0] = 1;
  for (size_t e = 0; e < elements.size() && elements[e].kind == Element::kStar; ++e) row[e + 1] = 1;
  for (char c : text) {
    std::vector<char> next(elements.size() + 1, 0);
    for (size_t e = 0; e < elements.size(); ++e) {
      if (elements[e].kind == Element::kStar) {
        // A star takes c after a match up to itself or after a match that includes it.
        next[e + 1] = next[e] || row[e] || row[e + 1];
      } else {
        next[e + 1] = row[e] && elements[e].Takes(c);
      }
    }
    row = std::move(next);
  }
  return row[elements.size()] != 0;
}

}  // namespace lumo::fuzz
