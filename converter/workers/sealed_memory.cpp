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

// Unmaps a memory file's writable mapping and closes the file.
struct MemoryFileRelease {
  int fd = -1;
  std::size_t size = 0;
  void operator()(unsigned char* mapped) const {
    munmap(mapped, size);
    close(fd);
  }
};

// Allocates every page of a writable mapping of a memory file in one go (the decoding
// writes them all), writable at once: MAP_POPULATE maps a shared file's pages read-only,
// and each first write then faults again. On a kernel older than 5.14 the pages are
// allocated as they are written.
void AllocateAll(void* mapped, std::size_t size) { madvise(mapped, size, MADV_POPULATE_WRITE); }

Status Seal(int fd) {
  if (fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return SystemError("F_ADD_SEALS");
  return Status();
}

}  // namespace

std::shared_ptr<unsigned char> MemoryFilePixels(std::size_t size) {
  Descriptor fd(memfd_create("pixconv-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0 || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return nullptr;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (mapped == MAP_FAILED) return nullptr;
  AllocateAll(mapped, size);
  // The mapping's owner keeps a descriptor of its own.
  const int kept = dup(fd.get());
  if (kept < 0) {
    munmap(mapped, size);
    return nullptr;
  }
  return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(mapped),
                                        MemoryFileRelease{kept, size});
}

StatusOr<Descriptor> SealBytes(std::shared_ptr<const unsigned char> pixels, std::size_t size) {
  const MemoryFileRelease* file = std::get_deleter<MemoryFileRelease>(pixels);
  if (!file) return SealedCopy(pixels.get(), size);
  Descriptor fd(dup(file->fd));
  if (fd.get() < 0) return SystemError("dup");
  // F_SEAL_WRITE is refused while a writable mapping remains.
  pixels.reset();
  Status sealed = Seal(fd.get());
  if (!sealed.ok()) return sealed;
  return fd;
}

StatusOr<Descriptor> SealedCopy(const void* data, std::size_t size) {
  Descriptor fd(memfd_create("pixconv-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return SystemError("memfd_create");
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return SystemError("ftruncate");
  if (!WriteAll(fd.get(), static_cast<const char*>(data), size)) return SystemError("pwrite");
  Status sealed = Seal(fd.get());
  if (!sealed.ok()) return sealed;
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
  // Every page of it is read (halvings, tiles): mapped in one go, not fault by fault.
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return SystemError("mmap");
  return std::shared_ptr<const unsigned char>(
      static_cast<const unsigned char*>(mapped),
      [size](const unsigned char* p) { munmap(const_cast<unsigned char*>(p), size); });
}

}  // namespace lumo::converter
