#include "platform/dir_enum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "platform/listing_cache.h"

namespace lumo {
namespace {

unsigned char UpperAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

// "*" and "?" wildcards, ASCII letter case ignored. Greedy, going back only to the most
// recent "*": linear for the usual prefix-and-star masks.
bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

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

bool MatchesFilePattern(std::string_view pattern, std::string_view name) {
  if (MatchesWildcards(pattern, name)) return true;
  return pattern.ends_with(".*") && MatchesWildcards(pattern.substr(0, pattern.size() - 2), name);
}

bool FileNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = UpperAscii(a[i]), y = UpperAscii(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // equal but for letter case: a fixed order all the same
}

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
