// The stored levels of each page (converter/decode/tiff_levels.h) kept for the requests
// that follow: a viewer's tiles of one page each need them, and listing them reads the
// file's directories. Keyed by the file's identity and state and the page (the page
// cache's PageKey, level 0), so a changed file is read again; levels read within the
// timestamp granularity of the file's last change are not kept. Process-wide, at most
// kKeptLevelsBytes; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/decode/tiff_levels.h"
#include "converter/pages/page_cache.h"
#include "platform/lru_cache.h"

namespace lumo::converter {

inline constexpr std::size_t kKeptLevelsBytes = 1u << 20;

// Each LevelsOfPage is a hit or a miss.
CacheCounts KeptLevelsCounts();

// The levels of the page found by MapTiffPage in the file open on fd: the page alone
// when they cannot be listed.
std::vector<TiffLevel> LevelsOfPage(int fd, const TiffPageInfo& page, const PageKey& key,
                                    std::int64_t read_start_ns);

}  // namespace lumo::converter
