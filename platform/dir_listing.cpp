#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ascii.h"
#include "platform/file_pattern.h"

namespace lumo {
namespace {

// Whether name sorts before every name that begins with prefix: its letters folded to
// capitals, it compares below the folded prefix within the prefix's length.
bool BeforePrefix(std::string_view name, std::string_view prefix) {
  const std::size_t common = std::min(name.size(), prefix.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = UpperAsciiByte(name[i]), y = UpperAsciiByte(prefix[i]);
    if (x != y) return x < y;
  }
  return name.size() < prefix.size();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::shared_ptr<const DirectoryListing> DirectoryListing::Scan(int dir_fd) {
  std::shared_ptr<DirectoryListing> listing(new DirectoryListing());
  listing->started_ns_ = SteadyClockNs();
  const std::int64_t wall_start = WallClockNs();
  // A descriptor of its own: the directory stream takes over and closes it.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  listing->stamp_ = StampOf(st);
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return nullptr;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = readdir(dir.get())) names.emplace_back(e->d_name);
  const bool complete = errno == 0;  // a read error ends the names early
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return FileNameLess(a, b); });
  listing->trusted_ = complete && !IsRacy(listing->stamp_, wall_start);
  listing->starts_.reserve(names.size() + 1);
  for (const std::string& name : names) {
    listing->starts_.push_back(listing->names_.size());
    listing->names_ += name;
  }
  listing->starts_.push_back(listing->names_.size());
  return listing;
}

std::size_t DirectoryListing::Bytes() const {
  return sizeof(*this) + names_.capacity() + starts_.capacity() * sizeof(std::size_t);
}

std::vector<std::string_view> DirectoryListing::Matching(std::string_view pattern) const {
  // A pattern ending in ".*" also matches without that ending ("abc.*" finds "abc"), so
  // its literal part is taken from the pattern without it.
  std::string_view literal = pattern;
  if (literal.ends_with(".*")) literal.remove_suffix(2);
  const std::string_view prefix = literal.substr(0, literal.find_first_of("*?"));
  std::size_t lo = 0, hi = size();
  while (lo < hi) {  // the first name not before the prefix
    const std::size_t mid = lo + (hi - lo) / 2;
    if (BeforePrefix(name(mid), prefix)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<std::string_view> matching;
  for (std::size_t i = lo; i < size() && StartsWithIgnoreAsciiCase(name(i), prefix); ++i) {
    if (MatchesFilePattern(pattern, name(i))) matching.push_back(name(i));
  }
  return matching;
}

}  // namespace lumo
