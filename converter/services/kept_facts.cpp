/*
 * Holds a page's TIFF mapping or picture header in one process-wide LRU cache. MappingOfPage and
 * HeaderOfPicture share one key per file state and page, so a kept Facts holds whatever the first
 * reader stored, with the other member default-constructed.
 */
#include "converter/services/kept_facts.h"

#include "converter/workers/decoders.h"
#include "platform/lru_cache.h"

namespace lumo::converter {
namespace {

struct FactsKeyHash {
  std::size_t operator()(const PageKey& key) const noexcept {
    // Mixes the file-state hash with the page number, so different pages of one file spread apart.
    return FileStampHash()(key.stamp) * 31 + static_cast<std::size_t>(key.page);
  }
};

struct Facts {
  PageMapping mapping;
  PictureHeader header;
};

LruCache<PageKey, Facts, FactsKeyHash>& Kept() {
  static LruCache<PageKey, Facts, FactsKeyHash> cache(kKeptFactsBytes);
  return cache;
}

void Keep(const PageKey& key, std::int64_t read_start_ns, Facts facts) {
  // Facts read too close to the file's last change are returned but never kept.
  if (IsRacy(key.stamp, read_start_ns)) return;
  // The charge counts the error text that the mapping holds.
  const std::size_t bytes = sizeof(Facts) + facts.mapping.error.size();
  Kept().Put(key, std::make_shared<const Facts>(std::move(facts)), bytes);
}

}  // namespace

PageMapping MappingOfPage(int fd, const PageKey& key, std::int64_t read_start_ns) {
  // Only stamp and page are copied, so every other field of key takes its default and all requests
  // for a page share one entry.
  const PageKey facts_key{key.stamp, key.page};
  if (auto kept = Kept().Find(facts_key)) return kept->mapping;
  PageMapping mapping = decoders::MapTiffPage(fd, key.page);
  if (mapping.result != PageLookup::kUnreadable) Keep(facts_key, read_start_ns, Facts{mapping, {}});
  return mapping;
}

bool HeaderOfPicture(int fd, const PageKey& key, std::int64_t read_start_ns,
                     PictureHeader& header) {
  const PageKey facts_key{key.stamp, key.page};
  if (auto kept = Kept().Find(facts_key)) {
    header = kept->header;
    return true;
  }
  if (!decoders::ReadPictureHeader(fd, header)) return false;
  Keep(facts_key, read_start_ns, Facts{{}, header});
  return true;
}

}  // namespace lumo::converter
