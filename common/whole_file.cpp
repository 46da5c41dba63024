/*
 * Opens the path read-only and close-on-exec, refuses a folder after fstat, and appends 64 KB
 * reads until end of file. The result is 0, or the errno of the first call that failed.
 */
#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumo {
namespace {

int ReadAll(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal that cuts a read short retries it instead of failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    content.append(buffer, static_cast<size_t>(n));
  }
}

int ReadOpenFile(int fd, std::string& content, struct stat* status) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (status) *status = st;
  return ReadAll(fd, content);
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string& content, struct stat* status) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ReadOpenFile(fd, content, status);
  close(fd);
  return error;
}

}  // namespace lumo
