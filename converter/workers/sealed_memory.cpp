#include "converter/workers/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumo::converter {
namespace {

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

Status SystemError(const char* call) {
  return Status::Error(std::string(call) + ": " + std::strerror(errno));
}

// Writes all of data at the file's start.
bool WriteAll(int fd, const char* data, std::size_t size) {
  off_t at = 0;
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StatusOr<Descriptor> SealedCopy(const void* data, std::size_t size) {
  Descriptor fd(memfd_create("pixconv-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return SystemError("memfd_create");
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return SystemError("ftruncate");
  if (!WriteAll(fd.get(), static_cast<const char*>(data), size)) return SystemError("pwrite");
  if (fcntl(fd.get(), F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return SystemError("F_ADD_SEALS");
  return fd;
}

StatusOr<std::shared_ptr<const unsigned char>> MapSealed(int fd, std::size_t size) {
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return Status::Error("the memory file has no seals");
  if ((seals & kSeals) != kSeals) return Status::Error("the memory file is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0) return SystemError("fstat");
  if (size == 0 || static_cast<std::uint64_t>(status.st_size) != size) {
    return Status::Error("the memory file holds " + std::to_string(status.st_size) +
                         " bytes, not the " + std::to_string(size) + " the answer claims");
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return SystemError("mmap");
  return std::shared_ptr<const unsigned char>(
      static_cast<const unsigned char*>(mapped),
      [size](const unsigned char* p) { munmap(const_cast<unsigned char*>(p), size); });
}

}  // namespace lumo::converter
