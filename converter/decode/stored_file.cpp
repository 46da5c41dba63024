/*
 * Opens a requested image file for the converter, but only inside the image roots, and sniffs its
 * kind from its first bytes. OpenStoredFile resolves the path, opens it read-only without
 * following a last link and requires a regular file. It then reads the descriptor's own path back
 * and checks it against the roots again before sniffing. Descriptor closes the descriptor when its
 * owner goes, and a move leaves -1 behind so it is closed once.
 */
#include "converter/decode/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/confine.h"
#include "platform/files.h"

namespace lumo::converter {

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The self-move guard keeps the descriptor from being closed while it is still held.
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Reads exactly size bytes from offset; false when the file is shorter or unreadable.
bool ReadAt(int fd, std::string& out, size_t size, off_t offset) {
  out.resize(size);
  size_t done = 0;
  // Retries on EINTR. A read of 0 at the end of the file stops the loop, leaving out with the
  // bytes read: 10 bytes from a 16-byte request returns false.
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<StoredFile> OpenStoredFile(std::string_view requested,
                                         const std::vector<std::string>& resolved_roots,
                                         FileRefusal& refusal, PathForm form) {
  ResolvedPath resolved = form == PathForm::kDisk ? ResolveDiskImagePath(requested, resolved_roots)
                                                  : ResolveImagePath(requested, resolved_roots);
  if (resolved.verdict == PathVerdict::kMissing) {
    refusal = {404, resolved.reason};
    return std::nullopt;
  }
  if (resolved.verdict == PathVerdict::kOutside) {
    refusal = {403, resolved.reason};
    return std::nullopt;
  }
  StoredFile file;
  file.fd = Descriptor(
      open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.fd.get() < 0) {
    const int err = errno;
    const bool gone = err == ENOENT || err == ENOTDIR;
    // A missing file or folder gives 404; anything else, such as a last link refused by
    // O_NOFOLLOW, gives 403.
    refusal = {gone ? 404 : 403, "cannot open: " + SystemErrorText(err)};
    return std::nullopt;
  }
  if (fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) {
    refusal = {404, "not a regular file"};
    return std::nullopt;
  }
  // The path may have been swapped for a link between resolving and opening.
  file.path = DescriptorPath(file.fd.get());
  if (file.path.empty()) {
    refusal = {404, "the file went away"};
    return std::nullopt;
  }
  if (!IsInsideAnyRoot(file.path, resolved_roots)) {
    refusal = {403, "the opened file lies outside the image roots"};
    return std::nullopt;
  }
  std::string head;
  // The result is ignored: a file shorter than kSniffBytes is sniffed from what was read.
  ReadAt(file.fd.get(), head, kSniffBytes, 0);
  file.kind = SniffFileKind(head);
  return file;
}

}  // namespace lumo::converter
