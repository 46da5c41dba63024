#include "imagelib/image_info_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>

#include "imagelib/bridge.h"
#include "platform/file_stamp.h"
#include "platform/files.h"
#include "platform/lru_cache.h"

namespace lumo {
namespace {

struct InfoKey {
  FileStamp stamp;
  std::int32_t option = 0;
  std::uint64_t generation = 0;  // of the library that answered
  bool operator==(const InfoKey&) const = default;
};

struct InfoKeyHash {
  std::size_t operator()(const InfoKey& k) const noexcept {
    return (FileStampHash()(k.stamp) * 31 + static_cast<std::uint32_t>(k.option)) * 31 +
           k.generation;
  }
};

struct ImageFacts {
  std::int32_t first = 0, second = 0;
  std::string compression;
  std::int16_t pages = 0;
  std::uint16_t extra = 0;
};

LruCache<InfoKey, ImageFacts, InfoKeyHash>& Kept() {
  static LruCache<InfoKey, ImageFacts, InfoKeyHash> cache(kDefaultImageInfoCacheBytes);
  return cache;
}

// The stamp of the regular file at the path; false for anything else or no file.
bool RegularFileStamp(const std::string& disk_path, FileStamp& stamp) {
  struct stat st {};
  if (stat(disk_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp = StampOf(st);
  return true;
}

std::atomic<std::uint64_t> g_seen_generation{0};

// Drops the facts of a library that has been freed since the last query.
void ForgetFreedLibraries(std::uint64_t generation) {
  if (g_seen_generation.exchange(generation) != generation) Kept().Clear();
}

}  // namespace

void SetImageInfoCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t ImageInfoCacheBudget() { return Kept().Budget(); }

bool CachedImageInfo(std::string_view file_name, std::int32_t option, std::int32_t& first_dimension,
                     std::int32_t& second_dimension, std::string& compression,
                     std::int16_t& page_count, std::uint16_t& extra) {
  if (!Kept().Enabled()) {
    return GetImageInfo(file_name, option, first_dimension, second_dimension, compression,
                        page_count, extra);
  }
  // The library is asked for first, as the query itself does: kept facts never hide its
  // absence or a missing entry.
  if (!LoadImageLibrary(kImageLibraryName, kImageInfoEntryName)) return false;
  const std::uint64_t generation = ImageLibraryGeneration();
  ForgetFreedLibraries(generation);
  const std::string disk_path = DiskPath(file_name);
  const std::int64_t read_start = WallClockNs();
  InfoKey key;
  key.option = option;
  key.generation = generation;
  // Anything but a regular file is never kept: the query gives its answer or its error.
  const bool regular = RegularFileStamp(disk_path, key.stamp);
  if (regular) {
    if (auto facts = Kept().Find(key)) {
      first_dimension = facts->first;
      second_dimension = facts->second;
      compression = facts->compression;
      page_count = facts->pages;
      extra = facts->extra;
      return true;
    }
  }
  const bool ok = GetImageInfo(file_name, option, first_dimension, second_dimension, compression,
                               page_count, extra);
  FileStamp after;
  // Kept only when the file the library read is the one stamped: not replaced meanwhile.
  if (ok && regular && !IsRacy(key.stamp, read_start) && RegularFileStamp(disk_path, after) &&
      after == key.stamp) {
    auto facts = std::make_shared<const ImageFacts>(
        ImageFacts{first_dimension, second_dimension, compression, page_count, extra});
    Kept().Put(key, facts, sizeof(ImageFacts) + compression.size());
  }
  return ok;
}

}  // namespace lumo
