// The facts of image files as GetImageInfo reported them, kept per file: keyed by the
// file's identity and state (device, inode, size, mtime and ctime in nanoseconds) and the
// option, so a file replaced, rewritten or touched is asked again; the facts of one
// library are dropped once the bridge frees it (ImageLibraryGeneration), since another
// library may answer next. Only successful
// answers are kept, never one read within the timestamp granularity of the file's last
// change (platform/file_stamp.h). In front of the library call, so whichever library the
// bridge loads benefits. Process-wide, under a byte budget (least recently used evicted
// first); safe from any thread, and readers never wait for each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// Room for the facts of some sixty thousand files.
inline constexpr std::size_t kDefaultImageInfoCacheBytes = 8u << 20;

// The byte budget of the kept facts; 0 turns the cache off and drops every entry.
void SetImageInfoCacheBudget(std::size_t bytes);
std::size_t ImageInfoCacheBudget();

// GetImageInfo (imagelib/bridge.h) with the same arguments, results and exceptions:
// the library is loaded (or its absence raised) as there, and a file whose facts are
// kept for its stamp is answered from them without opening it.
bool CachedImageInfo(std::string_view file_name, std::int32_t option, std::int32_t& first_dimension,
                     std::int32_t& second_dimension, std::string& compression,
                     std::int16_t& page_count, std::uint16_t& extra);

}  // namespace lumo
