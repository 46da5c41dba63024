// Substring and storage-path helpers. Pure functions of their arguments: they never
// change their inputs and are safe from any thread. Separators match whole and
// case-sensitively; an empty separator or an empty text never matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace lumo {

// The part of text before the first separator; the whole text when it does not occur.
std::string TextBefore(std::string_view text, std::string_view separator);

// The part of text after the first separator; empty when it does not occur.
std::string TextAfter(std::string_view text, std::string_view separator);

// TextBefore(TextAfter(text, start), end): the end separator is looked for only
// behind the first start separator.
std::string TextBetween(std::string_view text, std::string_view start, std::string_view end);

// The identifier's characters at the pattern's "*" positions, then "\", then the
// identifier. A "*" beyond the identifier's last character contributes nothing.
std::string BuildStoragePath(std::string_view identifier, std::string_view pattern);

// text with its first occurrence of from (ASCII letter case ignored) replaced by to.
std::string ReplaceFirstIgnoreCase(std::string_view text, std::string_view from, std::string_view to);

// text with every occurrence of from (ASCII letter case ignored) replaced by to, in one
// scan from left to right that goes on behind each inserted text.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to);

// The text with & < > " ' written as HTML character references.
std::string HtmlEscape(std::string_view text);

// Appends HtmlEscape(text) to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// The length of HtmlEscape(text).
size_t HtmlEscapedSize(std::string_view text);

// Every byte but the unreserved characters of a URI (letters, digits, "-", ".", "_",
// "~") percent-encoded as "%XX", in capitals: a text as one path segment or query value.
std::string PercentEncode(std::string_view text);

// A decimal number of at most max_digits digits and nothing else.
std::optional<int> ParseDecimalDigits(std::string_view text, size_t max_digits);

// The name after the path's last "/" or "\"; all of it when it has none.
std::string FileNameOf(std::string_view path);

// Whether a path holds ".." as a segment between "/" or "\" separators or at an end.
bool HasParentSegment(std::string_view path);

// An image id is a file-name prefix: no separators, drive colons, parent steps, control
// bytes or wildcards ("*", "?"), which would match other ids' files.
bool IsSafeImageId(std::string_view id);

}  // namespace lumo
