// HTTP caching of pictures: the entity tag made from the file's identity (device,
// inode, size, change time) and what was asked of it (page, width), and the conditional
// request test (dates: common/http_date.h). Pure functions; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

namespace lumo::converter {

inline constexpr const char* kPictureCacheControl = "private, max-age=86400";
// Images that every client may see (no security codes): shared caches may keep them.
inline constexpr const char* kSharedCacheControl = "public, max-age=86400";

// A strong entity tag, quotes included: 32 hexadecimal digits hashed from the file's
// identity and state (device, inode, size, change time) and the variant, what was asked
// of the file (the page and width of a picture, an image request's canonical form; empty
// for a file sent as it is). Nothing of the file system shows in it and it holds no
// comma, so a client can send it back in a list.
std::string MakeETag(const struct stat& file, std::string_view variant);

// A strong entity tag of a document's bytes (what it names included), quotes included:
// 32 hexadecimal digits, no comma.
std::string ContentETag(std::string_view content);

// Whether an If-None-Match value (a list of entity tags, each a quoted string that may
// hold commas, or "*") names the tag; weak tags compare by their opaque part. Text that
// is not a quoted tag is passed over up to the next comma.
bool ETagListMatches(std::string_view header, std::string_view etag);

// Whether a GET or HEAD with these header values may be answered 304. If-None-Match,
// when present, decides alone; otherwise If-Modified-Since, when it is a date not
// before the modification time (whole seconds).
bool NotModified(std::string_view if_none_match, std::string_view if_modified_since,
                 std::string_view etag, std::time_t modified);

}  // namespace lumo::converter
