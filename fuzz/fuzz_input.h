// Cutting one fuzzer input into the several texts a target needs. Header only; every
// fuzz target includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace lumo::fuzz {

// The input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first count - 1 NUL bytes into exactly count texts (the last
// ones empty when there are fewer NULs); the last text keeps any further NULs.
inline std::vector<std::string_view> SplitInput(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  parts.push_back(input);
  while (parts.size() < count) parts.emplace_back();
  return parts;
}

// Stops the run with a message when a property of the code under test fails; libFuzzer
// keeps the input that did it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace lumo::fuzz
