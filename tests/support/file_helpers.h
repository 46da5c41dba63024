// Test helpers for tests that work on files: a scoped change of the current directory
// and of TMPDIR, and small file helpers; the temporary folder is temp_dir.h's.
// Not thread-safe; use from the test's main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace lumo::testing {

// Makes directory the current directory for the scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& directory);
  ~ScopedCurrentDirectory();
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::string previous_;
};

// Sets an environment variable for the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A file open for reading for the scope; throws std::runtime_error when it cannot be
// opened.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes bytes to path, replacing the file; throws std::runtime_error on failure.
void WriteFile(const std::string& path, std::string_view bytes);

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Copies a file, replacing the target; throws std::runtime_error on failure.
void CopyFile(const std::string& from, const std::string& to);

// The number of open file descriptors of this process.
int OpenDescriptorCount();

}  // namespace lumo::testing
