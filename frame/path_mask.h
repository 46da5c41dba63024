// Mask matching for action paths: anchored at both ends, "*" any run of characters,
// "?" one character, "[abc]", "[a-z]" or "[!abc]" one character of (or outside) a set;
// every other character matches itself with ASCII letter case ignored. Pure function.
#pragma once

#include <string_view>

namespace lumo {

// True when text matches mask as a whole. A "[" without its "]" matches itself.
bool MatchesMask(std::string_view text, std::string_view mask);

}  // namespace lumo
