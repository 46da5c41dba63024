// The directory listing cache: per directory, the names of one scan (DirectoryListing),
// kept while the directory's stamp (device, inode, size, mtime and ctime) is unchanged,
// so that a request costs one stat of the directory instead of a scan. A scan that may
// have missed a change in the same timestamp tick serves its request and is not kept.
// At most one scan of a directory runs at a time: other requests for it wait for that
// scan and use it when it began after they did. Readers of kept listings never wait for
// each other. Process-wide; safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dir_listing.h"

namespace lumo {

// Room for the names of about half a million files.
inline constexpr std::size_t kDefaultListingCacheBytes = 32u << 20;

// The byte budget of the kept listings; 0 turns the cache off and drops every listing.
void SetListingCacheBudget(std::size_t bytes);
std::size_t ListingCacheBudget();

// The names of the directory open as dir_fd (any descriptor of it, O_PATH will do),
// whose path is directory: the kept listing when the directory's stamp still equals it,
// otherwise a fresh scan. Null when the directory cannot be read.
std::shared_ptr<const DirectoryListing> CurrentListing(const std::string& directory, int dir_fd);

}  // namespace lumo
