/*
 * Builds strong entity tags from two 64-bit FNV-1a hashes of the same bytes and checks conditional
 * request headers against them. MakeETag lays the file's stat fields out as fixed-width values
 * ahead of the variant and hands those bytes to ContentETag. NotModified asks ETagListMatches when
 * If-None-Match is present, and only otherwise parses If-Modified-Since.
 */
#include "converter/services/http_cache.h"

#include <cstdint>
#include <cstdio>

#include "common/ascii.h"
#include "common/http_date.h"

namespace lumo::converter {
namespace {

// FNV-1a over the bytes, from the given basis.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (unsigned char c : BytesOf(bytes)) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash;
}

template <typename T>
void AppendRaw(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The quoted tag without "W/": its opaque part, quotes included.
std::string_view Opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string ContentETag(std::string_view content) {
  // Two quotes, 32 digits and the closing NUL need 35 of these 40 bytes.
  char tag[40];
  // The same bytes are hashed from two different bases, which gives the two 16-digit halves.
  std::snprintf(tag, sizeof tag, "\"%016llx%016llx\"",
                static_cast<unsigned long long>(Fnv1a(content, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(content, 0x84222325cbf29ce4ULL)));
  return tag;
}

std::string MakeETag(const struct stat& file, std::string_view variant) {
  std::string key;
  // Five fields, each widened to 8 bytes, fill a fixed 40 bytes, so the variant always starts at
  // the same offset and cannot shift into them.
  AppendRaw(key, static_cast<std::uint64_t>(file.st_dev));
  AppendRaw(key, static_cast<std::uint64_t>(file.st_ino));
  AppendRaw(key, static_cast<std::int64_t>(file.st_size));
  AppendRaw(key, static_cast<std::int64_t>(file.st_ctim.tv_sec));
  AppendRaw(key, static_cast<std::int64_t>(file.st_ctim.tv_nsec));
  key.append(variant);
  return ContentETag(key);
}

bool ETagListMatches(std::string_view header, std::string_view etag) {
  header = TrimBlanks(header);
  if (header == "*") return true;
  // The wanted tag loses any "W/", and a listed tag may carry one, so weak and strong forms match
  // when their quoted text is equal.
  const std::string_view wanted = Opaque(TrimBlanks(etag));
  while (!header.empty()) {
    header = TrimBlanks(header);
    const size_t open = header.find('"');
    const size_t comma = header.find(',');
    // A comma before the next quote means the text up to it is no tag: in `x, "a"` the "x" is
    // skipped and the loop goes on at ` "a"`.
    if (open == std::string_view::npos || (comma != std::string_view::npos && comma < open)) {
      if (comma == std::string_view::npos) break;  // no tag left
      header.remove_prefix(comma + 1);             // not a tag: passed over
      continue;
    }
    const size_t close = header.find('"', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed tag
    const std::string_view prefix = TrimBlanks(header.substr(0, open));
    if ((prefix.empty() || prefix == "W/") && header.substr(open, close + 1 - open) == wanted) {
      return true;
    }
    header.remove_prefix(close + 1);
    const size_t next = header.find(',');
    if (next == std::string_view::npos) break;
    header.remove_prefix(next + 1);
  }
  return false;
}

bool NotModified(std::string_view if_none_match, std::string_view if_modified_since,
                 std::string_view etag, std::time_t modified) {
  if (!TrimBlanks(if_none_match).empty()) return ETagListMatches(if_none_match, etag);
  if (TrimBlanks(if_modified_since).empty()) return false;
  std::optional<std::time_t> since = ParseHttpDate(if_modified_since);
  // An unparseable date gives no 304, and a modification time equal to the date still counts as
  // unmodified.
  return since && modified <= *since;
}

}  // namespace lumo::converter
