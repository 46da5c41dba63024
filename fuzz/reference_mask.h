// A plain reference for the action-path mask matcher: the mask is first cut into its
// elements ("*", "?", a set, one literal character) and then matched by dynamic
// programming over (text position, element), in time proportional to their product.
// It exists only to be compared with MatchesMask by the fuzz target.
#pragma once

#include <string_view>

namespace lumo::fuzz {

// The same contract as MatchesMask: anchored at both ends, letter case ignored for
// ASCII letters, "[" without a later "]" matching itself.
bool ReferenceMatchesMask(std::string_view text, std::string_view mask);

}  // namespace lumo::fuzz
