/*
 * Serves a file's prepared text from a byte-budgeted cache keyed by path. The file is read again
 * only when its stamp or the prepare function differs from the kept entry's. With the cache off,
 * every call reads and prepares the file. A fresh read is kept unless IsRacy flags its stamp
 * against the time the read started. The returned pointer aliases the entry's text, so the whole
 * entry stays alive while any caller holds it.
 */
#include "platform/template_file_cache.h"

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/lru_cache.h"

namespace lumo {
namespace {

struct KeptText {
  FileStamp stamp;
  PrepareText prepare = nullptr;
  std::string text;
};

LruCache<std::string, KeptText>& Kept() {
  static LruCache<std::string, KeptText> cache(kDefaultTemplateCacheBytes);
  return cache;
}

std::optional<FileStamp> StampAt(const std::string& path) {
  struct stat st {};
  if (stat(DiskPath(path).c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

}  // namespace

void SetTemplateCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t TemplateCacheBudget() { return Kept().Budget(); }

StatusOr<KeptFileText> ReadWholeFileKept(const std::string& path, std::string_view shown_path,
                                         PrepareText prepare, const FileStamp* current) {
  if (!Kept().Enabled()) {
    StatusOr<std::string> content = ReadTextFile(path, shown_path);
    if (!content.ok()) return content.status();
    return KeptFileText{std::make_shared<const std::string>(prepare(*content)), false};
  }
  const std::int64_t read_start = WallClockNs();
  // When no stamp can be had, the lookup is skipped and the file is read below.
  const std::optional<FileStamp> stamp = current ? std::optional(*current) : StampAt(path);
  if (stamp) {
    auto kept = Kept().Find(path);
    // Comparing prepare as well keeps text prepared by one function from being served to a caller
    // that passed another.
    if (kept && kept->stamp == *stamp && kept->prepare == prepare) {
      return KeptFileText{std::shared_ptr<const std::string>(kept, &kept->text), true};
    }
  }
  auto read = std::make_shared<KeptText>();
  StatusOr<std::string> content = ReadTextFile(path, shown_path, &read->stamp);
  if (!content.ok()) return content.status();
  read->text = prepare(*content);
  read->prepare = prepare;
  const bool keep = !IsRacy(read->stamp, read_start);
  if (keep) Kept().Put(path, read, path.size() + read->text.capacity());
  return KeptFileText{std::shared_ptr<const std::string>(read, &read->text), keep};
}

}  // namespace lumo
