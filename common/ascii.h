// ASCII helpers for protocol and file-system text: header names and values, paths, keys
// and file names. Only the ASCII letters change case and only spaces and tabs count as
// blanks; every other byte is left as it is, whatever the locale. Pure functions, safe
// from any thread. Shared by the host and the extensions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace lumo {

constexpr char LowerAsciiChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char UpperAsciiChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The byte after ASCII case folding, as an unsigned value: folded texts order as bytes
// 0 to 255.
constexpr unsigned char LowerAsciiByte(char c) { return static_cast<unsigned char>(LowerAsciiChar(c)); }
constexpr unsigned char UpperAsciiByte(char c) { return static_cast<unsigned char>(UpperAsciiChar(c)); }

// The text's bytes as the values 0 to 255, for loops that judge bytes by their value.
inline std::span<const unsigned char> BytesOf(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAsciiChar(c);
  return lower;
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAsciiChar(c);
  return upper;
}

constexpr bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAsciiChar(text[i]) != LowerAsciiChar(prefix[i])) return false;
  }
  return true;
}

constexpr bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoreAsciiCase(a, b);
}

// The text without the spaces and tabs at either end.
constexpr std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace lumo
