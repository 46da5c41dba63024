// HTTP caching of pictures: the entity tag made from the file's identity (device,
// inode, size, change time) and what was asked of it (page, width), HTTP dates, and the
// conditional request test. Pure functions; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

inline constexpr const char* kPictureCacheControl = "private, max-age=86400";

// A strong entity tag, quotes included. page and width are those the picture was made
// for (-1 when they play no part, as for a file sent as it is).
std::string MakeETag(const struct stat& file, int page, int width);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(std::time_t time);

// The three date forms HTTP/1.1 accepts (IMF-fixdate, RFC 850, asctime); nothing for
// anything else.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Whether an If-None-Match value (a list of tags, or "*") names the tag; weak tags
// compare by their opaque part.
bool ETagListMatches(std::string_view header, std::string_view etag);

// Whether a GET or HEAD with these header values may be answered 304. If-None-Match,
// when present, decides alone; otherwise If-Modified-Since, when it is a date not
// before the modification time (whole seconds).
bool NotModified(std::string_view if_none_match, std::string_view if_modified_since,
                 std::string_view etag, std::time_t modified);

}  // namespace lumo
