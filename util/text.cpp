/*
 * Provides string helpers for templates and pages: cuts at separators, ASCII case-insensitive
 * replacement, HTML escaping through a byte table of character references, percent-encoding, short
 * decimal parsing and path checks. All of them take string_view input and keep no state between
 * calls. AppendHtmlEscaped writes into the caller's string, and HtmlEscape builds on it.
 */
#include "util/text.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace lumo {
namespace {

// Position of the first separator in text, or npos; empty texts never match.
size_t FindSeparator(std::string_view text, std::string_view separator) {
  // An empty separator would otherwise match at 0; here TextBefore returns the whole text and
  // TextAfter returns an empty one.
  if (separator.empty() || text.empty()) return std::string_view::npos;
  return text.find(separator);
}

// The HTML character reference of each byte that needs one; empty for the others.
constexpr std::array<std::string_view, 256> kHtmlReferences = [] {
  std::array<std::string_view, 256> references{};
  references['&'] = "&amp;";
  references['<'] = "&lt;";
  references['>'] = "&gt;";
  references['"'] = "&quot;";
  references['\''] = "&#39;";
  return references;
}();

}  // namespace

std::string TextBefore(std::string_view text, std::string_view separator) {
  size_t p = FindSeparator(text, separator);
  return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string TextAfter(std::string_view text, std::string_view separator) {
  size_t p = FindSeparator(text, separator);
  if (p == std::string_view::npos) return {};
  return std::string(text.substr(p + separator.size()));
}

std::string TextBetween(std::string_view text, std::string_view start, std::string_view end) {
  // Takes what follows the first start and cuts it at the next end: "a[b]c" with "[" and "]" gives
  // "b", and a missing start gives an empty result.
  return TextBefore(TextAfter(text, start), end);
}

std::string BuildStoragePath(std::string_view identifier, std::string_view pattern) {
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Each '*' copies the identifier's character at the same index, so pattern "**-*" with
    // "abcdef" gives "abd\abcdef"; stars past the identifier's end add nothing.
    if (pattern[i] == '*' && i < identifier.size()) path += identifier[i];
  }
  path += '\\';
  path += identifier;
  return path;
}

namespace {

size_t FindIgnoreCase(std::string_view text, std::string_view what, size_t from) {
  if (what.empty() || what.size() > text.size()) return std::string_view::npos;
  // Only places that hold the first character, in either case, are compared whole. A
  // first character without case (a marker's "<") is looked for with one fast search.
  const char lower = LowerAsciiChar(what[0]);
  const char upper = UpperAsciiChar(lower);
  // The last start at which what still fits; the size check above keeps this from wrapping.
  const size_t last = text.size() - what.size();
  for (size_t i = from; i <= last; ++i) {
    if (lower == upper) {
      // Jumps to the next occurrence, and one that starts past last cannot hold what.
      i = text.find(lower, i);
      if (i == std::string_view::npos || i > last) break;
    } else if (text[i] != lower && text[i] != upper) {
      continue;
    }
    if (EqualsIgnoreAsciiCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ReplaceFirstIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
  size_t p = FindIgnoreCase(text, from, 0);
  if (p == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, p));
  out += to;
  out += text.substr(p + from.size());
  return out;
}

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t done = 0;
  for (size_t p = FindIgnoreCase(text, from, 0); p != std::string_view::npos;
       p = FindIgnoreCase(text, from, done)) {
    out += text.substr(done, p - done);
    out += to;
    done = p + from.size();
  }
  out += text.substr(done);
  return out;
}

size_t HtmlEscapedSize(std::string_view text) {
  size_t size = 0;
  for (unsigned char c : BytesOf(text)) size += std::max<size_t>(kHtmlReferences[c].size(), 1);
  return size;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  // One pass sizes the result, the next writes it: a log line escapes kilobytes.
  const size_t size = HtmlEscapedSize(text);
  // Equal sizes mean that no byte had a reference, since every reference is longer than one byte.
  if (size == text.size()) {
    out += text;  // nothing to escape
    return;
  }
  size_t at = out.size();
  // Grows once and then fills in place; at ends exactly at the new size.
  out.resize(at + size);
  for (unsigned char c : BytesOf(text)) {
    const std::string_view reference = kHtmlReferences[c];
    if (reference.empty()) {
      out[at++] = static_cast<char>(c);
    } else {
      at += reference.copy(&out[at], reference.size());
    }
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  AppendHtmlEscaped(out, text);
  return out;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : BytesOf(text)) {
    // Letters, digits and "-._~" pass unchanged, and every other byte, space and bytes above 0x7F
    // included, becomes % and two uppercase hex digits, e.g. a space becomes %20.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    }
  }
  return encoded;
}

std::optional<int> ParseDecimalDigits(std::string_view text, size_t max_digits) {
  // max_digits caps the length; a sign, a space or empty text gives nullopt, while leading zeros
  // are accepted, so "007" gives 7.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string FileNameOf(std::string_view path) {
  // Both slash kinds separate: "a\b/c.jpg" gives "c.jpg".
  const size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

bool HasParentSegment(std::string_view path) {
  size_t start = 0;
  // The <= also checks the segment after a trailing separator and the empty path; "a/../b" and
  // "..\x" are true, "a..b" is false.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool IsSafeImageId(std::string_view id) {
  // Rejects slashes, ':', '*', '?' and any "..", even inside a name such as "a..b".
  if (id.find_first_of("/\\:*?") != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : id) {
    // Bytes below 0x20 and 0x7F are refused, while bytes above 0x7F pass.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace lumo
