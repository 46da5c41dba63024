#include "converter/services/http_cache.h"

#include <cstdio>

#include "common/ascii.h"
#include "common/http_date.h"

namespace lumo::converter {
namespace {

// The opaque part of a tag: without "W/".
std::string_view Opaque(std::string_view tag) {
  tag = TrimBlanks(tag);
  if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string MakeETag(const struct stat& file, int page, int width) {
  char tag[160];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx.%lx-%d-%d\"",
                static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino),
                static_cast<unsigned long long>(file.st_size),
                static_cast<unsigned long long>(file.st_ctim.tv_sec),
                static_cast<unsigned long>(file.st_ctim.tv_nsec), page, width);
  return tag;
}

bool ETagListMatches(std::string_view header, std::string_view etag) {
  header = TrimBlanks(header);
  if (header == "*") return true;
  const std::string_view wanted = Opaque(etag);
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view tag = Opaque(header.substr(0, comma));
    if (!tag.empty() && tag == wanted) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

bool NotModified(std::string_view if_none_match, std::string_view if_modified_since,
                 std::string_view etag, std::time_t modified) {
  if (!TrimBlanks(if_none_match).empty()) return ETagListMatches(if_none_match, etag);
  if (TrimBlanks(if_modified_since).empty()) return false;
  std::optional<std::time_t> since = ParseHttpDate(if_modified_since);
  return since && modified <= *since;
}

}  // namespace lumo::converter
