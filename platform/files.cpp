#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/exception.h"

namespace lumo {
namespace {

[[noreturn]] void ThrowCannotOpen(std::string_view path, int err) {
  throw Exception("Cannot open file \"" + std::string(path) + "\". " + SystemErrorText(err));
}

// Closes a descriptor on every path out of a scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string DiskPath(std::string_view path) {
  std::string disk(path);
  for (char& c : disk) {
    if (c == '\\') c = '/';
  }
  return disk;
}

bool FileExists(std::string_view path) {
  struct stat st {};
  return stat(DiskPath(path).c_str(), &st) == 0;
}

std::string ReadWholeFile(std::string_view path, std::string_view shown_path, FileStamp* stamp) {
  if (shown_path.empty()) shown_path = path;
  int fd = open(DiskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowCannotOpen(shown_path, errno);
  FdCloser closer(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) ThrowCannotOpen(shown_path, errno);
  if (S_ISDIR(st.st_mode)) ThrowCannotOpen(shown_path, EISDIR);
  if (stamp) *stamp = StampOf(st);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowCannotOpen(shown_path, errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

std::vector<std::string> SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;  // a plain loop: find_first_of tests each byte against the set
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string SystemErrorText(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace lumo
