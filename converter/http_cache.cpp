/*
 * Builds entity tags and HTTP dates, and decides whether a conditional request may be answered
 * 304. NotModified links the pieces: an If-None-Match value goes through ETagListMatches, which
 * compares tags by their opaque part. Otherwise the If-Modified-Since value goes through
 * ParseHttpDate and is compared with the modification time. Dates are written and read in UTC,
 * with fixed English day and month names.
 */
#include "converter/http_cache.h"

#include <cstdio>
#include <cstring>

namespace lumo {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only spaces and tabs are trimmed, the whitespace HTTP allows around header values.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The opaque part of a tag: without "W/".
std::string_view Opaque(std::string_view tag) {
  tag = Trim(tag);
  // Either case of the weak prefix is removed, so W/"a" and "a" compare equal.
  if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

// Only the first three characters are compared, ignoring case; -1 makes FromParts fail.
int MonthIndex(const char* name) {
  for (int i = 0; i < 12; ++i) {
    if (strncasecmp(name, kMonths[i], 3) == 0) return i;
  }
  return -1;
}

std::optional<std::time_t> FromParts(int year, int month, int day, int hour, int minute,
                                     int second) {
  // A second of 60 passes for a leap second, and years before 1970 are refused.
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || hour < 0 ||
      minute < 0 || second < 0 || year < 1970) {
    return std::nullopt;
  }
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the parts as UTC, whatever the process time zone is.
  return timegm(&parts);
}

}  // namespace

std::string MakeETag(const struct stat& file, int page, int width) {
  char tag[160];
  // Device, inode, size and change time in seconds and nanoseconds, written in hex, then page and
  // width in decimal. Touching the file changes the change time and so the tag.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx.%lx-%d-%d\"",
                static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino),
                static_cast<unsigned long long>(file.st_size),
                static_cast<unsigned long long>(file.st_ctim.tv_sec),
                static_cast<unsigned long>(file.st_ctim.tv_nsec), page, width);
  return tag;
}

std::string FormatHttpDate(std::time_t time) {
  struct tm parts {};
  // gmtime_r breaks the time down in UTC, so the date ends in GMT without conversion.
  gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string value(Trim(text));
  char weekday[16] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (std::sscanf(value.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday,
                  &day, month, &year, &hour, &minute, &second, zone, &used) == 8 &&
      static_cast<size_t>(used) == value.size() && std::strcmp(zone, "GMT") == 0) {
    // The %n count must reach the end of the value, so trailing text is refused. The zone must be
    // exactly "GMT".
    return FromParts(year, MonthIndex(month), day, hour, minute, second);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
  used = 0;
  if (std::sscanf(value.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", weekday,
                  &day, month, &year, &hour, &minute, &second, zone, &used) == 8 &&
      static_cast<size_t>(used) == value.size() && std::strcmp(zone, "GMT") == 0) {
    // Two-digit years: the nearest century that is not more than 50 years ahead.
    year += year < 70 ? 2000 : 1900;
    return FromParts(year, MonthIndex(month), day, hour, minute, second);
  }
  // asctime: "Sun Nov  6 08:49:37 1994".
  used = 0;
  // asctime dates have no zone and are taken as UTC; %d skips the padding space in " 6".
  if (std::sscanf(value.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                  &hour, &minute, &second, &year, &used) == 7 &&
      static_cast<size_t>(used) == value.size()) {
    return FromParts(year, MonthIndex(month), day, hour, minute, second);
  }
  return std::nullopt;
}

bool ETagListMatches(std::string_view header, std::string_view etag) {
  header = Trim(header);
  // "*" matches any tag.
  if (header == "*") return true;
  const std::string_view wanted = Opaque(etag);
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view tag = Opaque(header.substr(0, comma));
    // Empty entries, as between ",,", never match.
    if (!tag.empty() && tag == wanted) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

bool NotModified(std::string_view if_none_match, std::string_view if_modified_since,
                 std::string_view etag, std::time_t modified) {
  // When If-None-Match is present it decides alone, even when no tag in it matches.
  if (!Trim(if_none_match).empty()) return ETagListMatches(if_none_match, etag);
  if (Trim(if_modified_since).empty()) return false;
  std::optional<std::time_t> since = ParseHttpDate(if_modified_since);
  // A date that cannot be read gives false. Example: modified at 100 and since 100 gives 304.
  return since && modified <= *since;
}

}  // namespace lumo
