#include "viewer/escape_url.h"

namespace lumo {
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
  // Runs of characters kept as they are go in whole.
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = i;
    while (run < text.size() && KeptAsIs(text[run])) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    const auto b = static_cast<unsigned char>(text[run]);
    const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(escaped, 3);
    i = run;
  }
  return out;
}

}  // namespace lumo
