// Texts of small files read again and again (the page templates), kept by path:
// each while its file keeps the stamp (device, inode, size, mtime, ctime) it was read
// with, checked by one stat per read. A file read within the timestamp granularity of
// its last change is not kept (platform/file_stamp.h). Process-wide, under a byte budget
// (least recently used evicted first); safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/file_stamp.h"

namespace lumo {

inline constexpr std::size_t kDefaultTemplateCacheBytes = 4u << 20;

// The byte budget of the kept texts; 0 turns the cache off and drops every text.
void SetTemplateCacheBudget(std::size_t bytes);
std::size_t TemplateCacheBudget();

// How a caller turns a file's content into the text it uses.
using PrepareText = std::string (*)(std::string_view content);

// A text as the cache hands it out. While kept is true the cache holds this very text,
// so a later read that answers the same pointer read the same file content.
struct KeptFileText {
  std::shared_ptr<const std::string> text;
  bool kept = false;
};

// ReadTextFile(path, shown_path) (platform/files.h), prepared with prepare, with the same
// results and failures, from the cache while the file is unchanged and was prepared the
// same way. A caller that has just stamped the file at path passes current, which saves
// a stat.
StatusOr<KeptFileText> ReadWholeFileKept(const std::string& path, std::string_view shown_path,
                                         PrepareText prepare, const FileStamp* current = nullptr);

}  // namespace lumo
