/*
 * Converts between a page's location and its identifier text, and maps canonical file paths onto
 * indexes of the configured roots. Formatting hex-encodes "root/path" and the code, so no '.'
 * appears inside them and the dots alone split the parts when parsing. Parsing accepts only
 * lowercase digits, so each page has exactly one identifier text. ResolveEachRoot keeps a slot for
 * each configured root, so the indexes IdentifyFile returns match the settings.
 */
#include "converter/services/iiif_identifier.h"

#include "common/ascii.h"
#include "platform/confine.h"

namespace lumo::converter {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string Hex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char c : BytesOf(bytes)) {
    text += kHexDigits[c >> 4];
    text += kHexDigits[c & 15];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view text) {
  // An odd length cannot be whole bytes; uppercase digits fail HexValue, so "2F" is rejected while
  // "2f" gives '/'.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// A relative path of plain names: not empty, not absolute, no ".", ".." or empty segment.
bool IsPlainRelativePath(std::string_view path) {
  // A leading, trailing or doubled slash makes an empty segment: "a//b" fails at the empty middle
  // one, while "a/b.tif" passes.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::size_t> ParseIndex(std::string_view text, std::size_t max_digits) {
  // The digit limit keeps the value from overflowing: 9 digits stay below 2^31 for a page, and 4
  // digits suffice for a root.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string FormatPageIdentifier(const PageIdentifier& id) {
  // Root 0, path "a.tif" and page 3 give Hex("0/a.tif") = "302f612e746966", then ".3".
  std::string text = Hex(std::to_string(id.root) + "/" + id.relative_path) + "." +
                     std::to_string(id.page);
  if (!id.code.empty()) text += "." + Hex(id.code);
  return text;
}

std::optional<PageIdentifier> ParsePageIdentifier(std::string_view text) {
  const size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const size_t second_dot = text.find('.', first_dot + 1);
  // Without a second dot the page runs to the end of the text; with one, it runs only up to that
  // dot.
  const std::string_view page_text =
      text.substr(first_dot + 1, second_dot == std::string_view::npos ? second_dot
                                                                     : second_dot - first_dot - 1);
  const std::optional<std::string> location = Unhex(text.substr(0, first_dot));
  const std::optional<std::size_t> page = ParseIndex(page_text, 9);
  if (!location || !page) return std::nullopt;
  PageIdentifier id;
  id.page = static_cast<int>(*page);
  if (second_dot != std::string_view::npos) {
    std::optional<std::string> code = Unhex(text.substr(second_dot + 1));
    // A trailing dot with nothing after it is refused rather than read as no code, and any further
    // dot fails Unhex.
    if (!code || code->empty()) return std::nullopt;
    id.code = std::move(*code);
  }
  const size_t slash = location->find('/');
  if (slash == std::string::npos) return std::nullopt;
  // The first slash splits the text, so the root is what comes before it and the path may hold
  // more slashes.
  const std::optional<std::size_t> root = ParseIndex(std::string_view(*location).substr(0, slash), 4);
  id.relative_path = location->substr(slash + 1);
  if (!root || !IsPlainRelativePath(id.relative_path)) return std::nullopt;
  id.root = *root;
  return id;
}

std::optional<PageIdentifier> IdentifyFile(std::string_view canonical_path,
                                           const std::vector<std::string>& resolved_roots,
                                           int page) {
  for (std::size_t i = 0; i < resolved_roots.size(); ++i) {
    const std::string& root = resolved_roots[i];
    // A path no longer than the root would leave an empty relative path, so only longer paths
    // qualify.
    if (root.empty() || canonical_path.size() <= root.size() ||
        !IsInsideRoot(canonical_path, root)) {
      continue;
    }
    // Skips the root and its separator: root "/data" and "/data/x.tif" give "x.tif", while root
    // "/" skips just one character.
    const size_t skip = root.size() + (root.back() == '/' ? 0 : 1);
    PageIdentifier id;
    id.root = i;
    id.relative_path = std::string(canonical_path.substr(skip));
    id.page = page;
    return id;
  }
  return std::nullopt;
}

std::vector<std::string> ResolveEachRoot(const std::vector<std::string>& roots) {
  std::vector<std::string> resolved;
  for (const std::string& root : roots) {
    // Each root is resolved alone, so a missing one leaves an empty slot instead of shifting the
    // indexes after it.
    std::vector<std::string> one = ResolveRoots({root});
    resolved.push_back(one.empty() ? std::string() : std::move(one.front()));
  }
  return resolved;
}

std::vector<std::string> ExistingRoots(const std::vector<std::string>& each_root) {
  std::vector<std::string> existing;
  for (const std::string& root : each_root) {
    if (!root.empty()) existing.push_back(root);
  }
  return existing;
}

}  // namespace lumo::converter
