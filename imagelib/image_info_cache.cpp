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

Status NoFacts(std::string_view file_name) {
  return Status::Error("the image library gives no facts of \"" + std::string(file_name) + "\"");
}

// GetImageInfo's answer.
StatusOr<ImageFacts> AskLibrary(std::string_view file_name, std::int32_t option) {
  ImageFacts facts;
  if (!GetImageInfo(file_name, option, facts.first, facts.second, facts.compression, facts.pages,
                    facts.extra)) {
    return NoFacts(file_name);
  }
  return facts;
}

}  // namespace

void SetImageInfoCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t ImageInfoCacheBudget() { return Kept().Budget(); }

StatusOr<ImageFacts> CachedImageInfo(std::string_view file_name, std::int32_t option) {
  if (!Kept().Enabled()) return AskLibrary(file_name, option);
  // The library is asked for first, as the query itself does: kept facts never hide its
  // absence or a missing entry.
  if (!LoadImageLibrary(kImageLibraryName, kImageInfoEntryName)) return NoFacts(file_name);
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
    if (auto facts = Kept().Find(key)) return *facts;
  }
  StatusOr<ImageFacts> facts = AskLibrary(file_name, option);
  FileStamp after;
  // Kept only when the file the library read is the one stamped: not replaced meanwhile.
  if (facts.ok() && regular && !IsRacy(key.stamp, read_start) &&
      RegularFileStamp(disk_path, after) && after == key.stamp) {
    Kept().Put(key, std::make_shared<const ImageFacts>(*facts),
               sizeof(ImageFacts) + facts->compression.size());
  }
  return facts;
}

}  // namespace lumo
