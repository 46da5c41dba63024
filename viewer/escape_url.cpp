#include "viewer/escape_url.h"

namespace lumo::viewer {
namespace {

bool KeptAsIs(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 48 && b <= 90) || (b >= 97 && b <= 122);
}

}  // namespace

std::string EscapeUrlText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 8);
  // Runs of characters kept as they are go in whole, each followed by one escaped byte.
  for (size_t start = 0; start < text.size();) {
    size_t end = start;
    while (end < text.size() && KeptAsIs(text[end])) ++end;
    out.append(text.data() + start, end - start);
    if (end == text.size()) break;
    const auto b = static_cast<unsigned char>(text[end]);
    const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(escaped, 3);
    start = end + 1;
  }
  return out;
}

}  // namespace lumo::viewer
