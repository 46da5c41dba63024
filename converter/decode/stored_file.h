// Opening a stored file for the converter: the requested path resolved with every
// symbolic link and ".." followed, served only inside the image roots, opened without
// following a last link, checked once more on the opened descriptor (a path swapped for a
// link in between is caught), and its kind read from its first bytes. Safe from any
// thread; each call works on its own descriptor.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/decode/file_kind.h"

namespace lumo::converter {

// An open descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct StoredFile {
  Descriptor fd;
  struct stat status {};
  std::string path;  // canonical, inside a root
  FileKind kind = FileKind::kOther;
};

// Why a stored file is not served: the status (404 or 403) and the reason for the log.
struct FileRefusal {
  int status = 0;
  std::string reason;
};

// How a requested path names its file: as the system writes paths ("\" a separator, a
// list page's link), or as the disk names it ("/" separators, "\" a character of a file
// name: the converter's identifiers and its own listings).
enum class PathForm { kSystem, kDisk };

// The file, or why not: 404 for a missing file whose folder lies inside a root, 403
// outside the roots (resolved_roots: ResolveRoots of the configured roots).
std::optional<StoredFile> OpenStoredFile(std::string_view requested,
                                         const std::vector<std::string>& resolved_roots,
                                         FileRefusal& refusal, PathForm form = PathForm::kSystem);

// Reads exactly size bytes from offset; false when the file is shorter or unreadable.
bool ReadAt(int fd, std::string& out, size_t size, off_t offset);

}  // namespace lumo::converter
