// A temporary folder for one test, removed with everything in it when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace lumo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a separator at the end and without symbolic links.
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(std::string_view relative = "") const;
  std::string operator/(std::string_view relative) const { return Path(relative); }
  // Writes content to the relative path, creating folders on the way; returns the path.
  std::string Write(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace lumo::testing
