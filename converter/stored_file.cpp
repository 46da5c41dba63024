/*
 * Opens a requested stored file read-only and learns its kind. OpenStoredFile resolves the path
 * among the image roots, opens it without following a final link, and checks that it is a regular
 * file. It then checks the path the open descriptor really names against the roots a second time.
 * Each refusal fills failure with a 404 or 403 reply and returns nothing. Descriptor owns the
 * descriptor and closes it; ReadAt reads by pread, so the descriptor's offset is left alone.
 */
#include "converter/stored_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/confine.h"
#include "platform/files.h"

namespace lumo {

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

// Closes what it held before taking the other's descriptor; the self check keeps a self-move from
// closing its own descriptor.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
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
  while (done < size) {
    // pread may return fewer bytes than asked: the loop goes on from where it stopped, and EINTR
    // is retried.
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
                                         PictureReply& failure) {
  ResolvedPath resolved = ResolveImagePath(requested, resolved_roots);
  if (resolved.verdict == PathVerdict::kMissing) {
    failure = FailureReply(404, "Not found.", resolved.reason);
    return std::nullopt;
  }
  if (resolved.verdict == PathVerdict::kOutside) {
    failure = FailureReply(403, "Forbidden.", resolved.reason);
    return std::nullopt;
  }
  StoredFile file;
  file.fd = Descriptor(
      open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.fd.get() < 0) {
    const int err = errno;
    // A missing file, or a path component that is not a folder, answers 404; any other error, such
    // as EACCES, answers 403.
    const bool gone = err == ENOENT || err == ENOTDIR;
    failure = FailureReply(gone ? 404 : 403, gone ? "Not found." : "Forbidden.",
                           "cannot open: " + SystemErrorText(err));
    return std::nullopt;
  }
  if (fstat(file.fd.get(), &file.status) != 0 || !S_ISREG(file.status.st_mode)) {
    failure = FailureReply(404, "Not found.", "not a regular file");
    return std::nullopt;
  }
  // The path may have been swapped for a link between resolving and opening.
  file.path = DescriptorPath(file.fd.get());
  if (file.path.empty()) {
    failure = FailureReply(404, "Not found.", "the file went away");
    return std::nullopt;
  }
  if (!IsInsideAnyRoot(file.path, resolved_roots)) {
    failure = FailureReply(403, "Forbidden.", "the opened file lies outside the image roots");
    return std::nullopt;
  }
  std::string head;
  // For a file shorter than kSniffBytes, head holds only what was read, and SniffFileKind judges
  // that.
  ReadAt(file.fd.get(), head, kSniffBytes, 0);
  file.kind = SniffFileKind(head);
  return file;
}

}  // namespace lumo
