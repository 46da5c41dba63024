/*
 * Reads a secret file: it opens the file read-only and refuses anything that is not a regular
 * file. It records whether group or others may read it, then reads at most one byte past
 * kMaxSecretBytes so that an oversized file is detected without reading all of it. Exactly one
 * outcome is set: either bytes holds the content and problem is empty, or problem says why and
 * bytes stays empty.
 */
#include "settings/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumo {

SecretFile ReadSecretFile(const std::string& path) {
  SecretFile secret;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    secret.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return secret;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    secret.problem = "is not a regular file";
    return secret;
  }
  secret.others_may_read = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  // One byte more than the maximum: a file of 4097 or more bytes fills the buffer, stops the loop
  // and gets the "holds more than" problem.
  std::string bytes(kMaxSecretBytes + 1, '\0');
  std::size_t held = 0;
  int error = 0;
  while (held < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + held, bytes.size() - held);
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // A return of 0 is end of file; the bytes read so far are kept and judged by their count.
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(held);
  if (error != 0) {
    secret.problem = std::string("cannot be read (") + std::strerror(error) + ")";
  } else if (held < kMinSecretBytes) {
    secret.problem = "holds " + std::to_string(held) + " bytes, fewer than " +
                     std::to_string(kMinSecretBytes);
  } else if (held > kMaxSecretBytes) {
    secret.problem = "holds more than " + std::to_string(kMaxSecretBytes) + " bytes";
  } else {
    secret.bytes = std::move(bytes);
  }
  return secret;
}

}  // namespace lumo
