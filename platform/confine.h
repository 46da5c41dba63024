// Which files the converter may open: a requested path is resolved with every symbolic
// link and ".." followed, and served only when the result lies inside one of the image
// roots (also resolved). Nothing is opened to decide; an opened descriptor is checked
// once more, so that a path swapped for a link between the check and the opening is
// still caught. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

// The roots that exist, each resolved to its canonical form; the others are dropped.
std::vector<std::string> ResolveRoots(const std::vector<std::string>& roots);

// True when path equals root or lies below it; both canonical.
bool IsInsideRoot(std::string_view path, std::string_view root);
bool IsInsideAnyRoot(std::string_view path, const std::vector<std::string>& roots);

enum class PathVerdict {
  kInside,   // path is the canonical file, inside a root
  kMissing,  // no such file, but its folder resolves inside a root
  kOutside,  // outside every root, or not resolvable
};

struct ResolvedPath {
  PathVerdict verdict = PathVerdict::kOutside;
  std::string path;    // the canonical path (kInside) or empty
  std::string reason;  // for the log
};

// Resolves the requested path ("\" separators allowed) against the resolved roots. A
// file name may hold "\" itself: when the path with every "\" as a separator is not a
// file inside a root, the paths that keep the last "\" in the file name are tried.
ResolvedPath ResolveImagePath(std::string_view requested, const std::vector<std::string>& roots);

// Resolves a path as the disk names it ("/" separators, "\" a character of a name), as
// the converter's own identifiers and listings name files.
ResolvedPath ResolveDiskImagePath(std::string_view disk_path, const std::vector<std::string>& roots);

// The canonical form of a folder that need not exist: its nearest existing ancestor
// resolved, with the missing rest appended. Empty when nothing of it resolves or the
// missing rest holds "." or "..".
std::string ResolveFolder(std::string_view folder);

// The canonical path of what an open descriptor refers to; empty when unknown.
std::string DescriptorPath(int fd);

}  // namespace lumo
