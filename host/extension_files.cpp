/*
 * Groups mounts by the file they load, comparing paths after resolving links, and keeps for each
 * file the indexes of its mounts in order; MountedAt joins a file's mount paths into text.
 */
#include "host/extension_files.h"

#include <filesystem>

namespace lumo::host {
namespace {

// The file a path names, links resolved; the path itself when it does not resolve.
std::string Identity(const std::string& file) {
  std::error_code error;
  // On error the path as given is used, so two spellings of a file that cannot be resolved count
  // as two files.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
  return error ? file : resolved.string();
}

}  // namespace

std::vector<ExtensionFile> GroupByFile(const std::vector<MountSpec>& mounts) {
  std::vector<ExtensionFile> files;
  std::vector<std::string> identities;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const std::string identity = Identity(mounts[i].file);
    size_t at = 0;
    while (at < identities.size() && identities[at] != identity) ++at;
    if (at == identities.size()) {
      identities.push_back(identity);
      files.push_back({mounts[i].file, {}});
    }
    files[at].mounts.push_back(i);
  }
  return files;
}

std::string MountedAt(const ExtensionFile& file, const std::vector<MountSpec>& mounts) {
  std::string text;
  for (size_t i = 0; i < file.mounts.size(); ++i) {
    // Three mounts: nothing before the first, ", " before the second, " and " before the last: "a,
    // b and c".
    if (i > 0) text += i + 1 == file.mounts.size() ? " and " : ", ";
    text += mounts[file.mounts[i]].path;
  }
  return text;
}

}  // namespace lumo::host
