#include "platform/template_file_cache.h"

#include <sys/stat.h>

#include <memory>

#include "platform/file_stamp.h"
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

}  // namespace

void SetTemplateCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t TemplateCacheBudget() { return Kept().Budget(); }

std::string ReadWholeFileKept(const std::string& path, std::string_view shown_path,
                              PrepareText prepare) {
  if (!Kept().Enabled()) return prepare(ReadWholeFile(path, shown_path));
  const std::int64_t read_start = WallClockNs();
  struct stat st {};
  if (stat(DiskPath(path).c_str(), &st) == 0) {
    auto kept = Kept().Find(path);
    if (kept && kept->stamp == StampOf(st) && kept->prepare == prepare) return kept->text;
  }
  auto read = std::make_shared<KeptText>();
  read->text = prepare(ReadWholeFile(path, shown_path, &read->stamp));
  read->prepare = prepare;
  if (!IsRacy(read->stamp, read_start)) Kept().Put(path, read, path.size() + read->text.capacity());
  return read->text;
}

}  // namespace lumo
