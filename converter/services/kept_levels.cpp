/*
 * Lists a page's stored levels once and keeps them in a process-wide LRU cache, keyed by file
 * state and page. It hands out copies, so callers never share the kept vector.
 */
#include "converter/services/kept_levels.h"

#include "converter/workers/decoders.h"

#include "platform/lru_cache.h"

namespace lumo::converter {
namespace {

struct LevelsKeyHash {
  std::size_t operator()(const PageKey& key) const noexcept {
    return FileStampHash()(key.stamp) * 31 + static_cast<std::size_t>(key.page);
  }
};

using Levels = std::vector<TiffLevel>;

LruCache<PageKey, Levels, LevelsKeyHash>& Kept() {
  static LruCache<PageKey, Levels, LevelsKeyHash> cache(kKeptLevelsBytes);
  return cache;
}

}  // namespace

CacheCounts KeptLevelsCounts() { return Kept().Counts(); }

std::vector<TiffLevel> LevelsOfPage(int fd, const TiffPageInfo& page, const PageKey& key,
                                    std::int64_t read_start_ns) {
  const PageKey levels_key{key.stamp, key.page};
  if (auto kept = Kept().Find(levels_key)) return *kept;
  StatusOr<Levels> listed = decoders::ListPageLevels(fd, page);
  // On failure or an empty list, the page alone stands as one level. This fallback is not kept, so
  // the next request lists again.
  if (!listed.ok() || listed.value().empty()) return Levels{TiffLevel{page, -1, false, 0, 0, 1}};
  auto levels = std::make_shared<const Levels>(std::move(listed).value());
  if (!IsRacy(key.stamp, read_start_ns)) {
    // The charge is the vector's element bytes only.
    Kept().Put(levels_key, levels, levels->size() * sizeof(TiffLevel));
  }
  return *levels;
}

}  // namespace lumo::converter
