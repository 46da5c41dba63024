/*
 * Creates a uniquely named folder under the system temporary directory with mkdtemp, keeps its
 * resolved path, and removes the whole tree on destruction. Path and Write build paths below that
 * folder.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumotest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  char resolved[PATH_MAX];
  // realpath removes symbolic links from the path; if it fails, the unresolved name is used.
  path_ = realpath(pattern.c_str(), resolved) ? resolved : pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  // An empty relative path returns the folder itself, with no trailing "/".
  return relative.empty() ? path_ : path_ + "/" + std::string(relative);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::path file = Path(relative);
  // Parent folders are created first, so nested relative paths can be written directly.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file.string();
}

}  // namespace lumo::testing
