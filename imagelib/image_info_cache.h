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

#include "common/status.h"

namespace lumo {

// Room for the facts of some sixty thousand files.
inline constexpr std::size_t kDefaultImageInfoCacheBytes = 8u << 20;

// The byte budget of the kept facts; 0 turns the cache off and drops every entry.
void SetImageInfoCacheBudget(std::size_t bytes);
std::size_t ImageInfoCacheBudget();

// The facts of a file that GetImageInfo (imagelib/bridge.h) answers with true.
struct ImageFacts {
  std::int32_t first = 0, second = 0;  // the two dimensions
  std::string compression;
  std::int16_t pages = 0;
  std::uint16_t extra = 0;
};

// GetImageInfo with the same arguments and exceptions (the library is loaded, or its
// absence raised, as there): its facts when it answers true, otherwise a failure naming
// the file. A file whose facts are kept for its stamp is answered from them without
// opening it.
StatusOr<ImageFacts> CachedImageInfo(std::string_view file_name, std::int32_t option);

}  // namespace lumo
