// Differential: the action-path mask matcher against the dynamic-programming reference.
// Input: a mask, NUL, a name. Both must give the same answer for every pair.
#include <cstdio>

#include "frame/path_mask.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/reference_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lumo::fuzz::SplitInput(lumo::fuzz::AsText(data, size), 2);
  const std::string_view mask = parts[0], name = parts[1];
  const bool matched = lumo::MatchesMask(name, mask);
  if (matched != lumo::fuzz::ReferenceMatchesMask(name, mask)) {
    std::fprintf(stderr, "mask [%.*s] name [%.*s]: MatchesMask says %d\n",
                 static_cast<int>(mask.size()), mask.data(), static_cast<int>(name.size()),
                 name.data(), matched);
    lumo::fuzz::Fail("MatchesMask and the reference disagree");
  }
  return 0;
}
