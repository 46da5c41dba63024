// The mounts grouped by extension file: a library mounted at several paths is loaded,
// checked and reported once ("mounted /scripts/pixconv.exe and /scripts/pixconv.dll =
// FILE"), as the system's loader gives it to the process once anyway. Files are the same
// when their paths resolve to the same file. Pure functions but for reading the paths.
#pragma once

#include <string>
#include <vector>

#include "host/options.h"

namespace lumo::host {

struct ExtensionFile {
  std::string file;             // as the first mount of it names it
  std::vector<size_t> mounts;   // indexes into the mounts, in order
};

// Each file once, in the order of its first mount.
std::vector<ExtensionFile> GroupByFile(const std::vector<MountSpec>& mounts);

// "a", "a and b", "a, b and c": the mount paths of a file.
std::string MountedAt(const ExtensionFile& file, const std::vector<MountSpec>& mounts);

}  // namespace lumo::host
