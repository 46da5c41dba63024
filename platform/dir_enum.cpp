#include "platform/dir_enum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/ascii.h"
#include "platform/file_pattern.h"
#include "platform/files.h"
#include "platform/listing_cache.h"

namespace lumo {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Adds the entry for a name of the directory dir_fd, unless it has vanished. A symbolic
// link shows its target's time and kind; a dangling one its own.
void AddEntry(int dir_fd, const char* name, std::vector<DirEntry>& entries) {
  struct stat st {};
  if (fstatat(dir_fd, name, &st, 0) != 0 && fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return;
  }
  entries.push_back({name, FromTimeT(st.st_mtime), S_ISDIR(st.st_mode), StampOf(st)});
}

// The matching entries, in the directory's own order, by reading the directory.
std::vector<DirEntry> ListMatching(const std::string& directory, std::string_view pattern) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return {};
  }
  std::vector<DirEntry> entries;
  // A read error ends the listing with what was read so far, as the end of the names would.
  while (const dirent* e = readdir(dir.get())) {
    if (MatchesFilePattern(pattern, e->d_name)) AddEntry(fd, e->d_name, entries);
  }
  return entries;
}

// The matching entries from the directory's listing in the cache; only their times and
// kinds are read from the disk.
std::vector<DirEntry> ListMatchingCached(const std::string& directory, std::string_view pattern) {
  const int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<DirEntry> entries;
  try {
    if (auto listing = CurrentListing(directory, fd)) {
      for (std::string_view name : listing->Matching(pattern)) AddEntry(fd, std::string(name).c_str(), entries);
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return entries;
}

}  // namespace

std::vector<DirEntry> FindMatchingEntries(std::string_view mask) {
  const std::string path = DiskPath(mask);
  const std::size_t slash = path.rfind('/');
  std::string directory = ".";  // a mask without a separator names the current directory
  std::string_view pattern = path;
  if (slash != std::string::npos) {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    pattern.remove_prefix(slash + 1);
  }
  if (pattern.empty()) return {};
  std::vector<DirEntry> entries =
      ListingCacheBudget() != 0 ? ListMatchingCached(directory, pattern) : ListMatching(directory, pattern);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return FileNameLess(a.name, b.name); });
  return entries;
}

std::string FolderNameOnDisk(std::string_view parent, std::string_view name) {
  const std::string folder = std::string(parent) + std::string(name);
  struct stat st {};
  if (name.empty() || (stat(DiskPath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return std::string(name);
  }
  // The name as a pattern finds every spelling of it (and, through wildcards, maybe more).
  for (const DirEntry& entry : FindMatchingEntries(folder)) {
    if (entry.is_directory && EqualsIgnoreAsciiCase(entry.name, name)) return entry.name;
  }
  return std::string(name);
}

bool DirectoryEnumeration::First(std::string_view mask) {
  entries_ = FindMatchingEntries(mask);
  index_ = 0;
  return !entries_.empty();
}

bool DirectoryEnumeration::Next() {
  if (index_ >= entries_.size()) return false;
  return ++index_ < entries_.size();
}

void DirectoryEnumeration::Close() {
  entries_.clear();
  index_ = 0;
}

}  // namespace lumo
