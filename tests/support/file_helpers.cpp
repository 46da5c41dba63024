/*
 * Scoped helpers save process state in their constructors and restore it in their destructors;
 * alongside them are plain helpers that write, read and copy files and count open descriptors. The
 * destructors swallow errors, so they never throw during cleanup.
 */
#include "tests/support/file_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumo::testing {

// previous_ is taken before the change, so the destructor can return to it.
ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& directory)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(directory);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

ReadOnlyFile::ReadOnlyFile(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
}

ReadOnlyFile::~ReadOnlyFile() { close(fd_); }

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // previous_ stays empty when the variable was unset, so the destructor removes the variable
  // instead of leaving it set to an empty string.
  if (const char* old = getenv(name_.c_str())) previous_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened also leaves the stream failed, so this one check covers both
  // opening and writing.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened inserts no characters, so the result is an empty string.
  content << in.rdbuf();
  return content.str();
}

void CopyFile(const std::string& from, const std::string& to) {
  // A fresh file rather than an overwrite: a library already loaded from "to" keeps
  // its own inode.
  std::filesystem::remove(to);
  std::filesystem::copy_file(from, to);
}

// The iterator keeps its own descriptor open on /proc/self/fd while it runs, so only counts taken
// this same way should be compared.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace lumo::testing
