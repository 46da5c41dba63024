#include "platform/confine.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/files.h"

namespace lumo {
namespace {

// The canonical form of path; false with errno set when it cannot be resolved.
bool Canonical(const std::string& path, std::string& result) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  result = resolved.get();
  return true;
}

}  // namespace

std::vector<std::string> ResolveRoots(const std::vector<std::string>& roots) {
  std::vector<std::string> resolved;
  for (const std::string& root : roots) {
    std::string canonical;
    if (Canonical(root, canonical)) resolved.push_back(std::move(canonical));
  }
  return resolved;
}

bool IsInsideRoot(std::string_view path, std::string_view root) {
  if (root.empty() || path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  if (path.size() == root.size() || root.back() == '/') return true;
  return path[root.size()] == '/';
}

bool IsInsideAnyRoot(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (IsInsideRoot(path, root)) return true;
  }
  return false;
}

ResolvedPath ResolveImagePath(std::string_view requested, const std::vector<std::string>& roots) {
  ResolvedPath result;
  if (roots.empty()) {
    result.reason = "no image root is configured";
    return result;
  }
  const std::string disk = DiskPath(requested);
  std::string canonical;
  if (Canonical(disk, canonical)) {
    if (IsInsideAnyRoot(canonical, roots)) {
      result.verdict = PathVerdict::kInside;
      result.path = std::move(canonical);
    } else {
      result.reason = "resolves outside the image roots";
    }
    return result;
  }
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR) {
    result.reason = "cannot be resolved (" + SystemErrorText(err) + ")";
    return result;
  }
  // A missing file: its folder decides between "not found" and "forbidden".
  size_t slash = disk.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : disk.substr(0, slash));
  std::string canonical_folder;
  if (err == ENOENT && Canonical(folder, canonical_folder) &&
      IsInsideAnyRoot(canonical_folder, roots)) {
    result.verdict = PathVerdict::kMissing;
    result.reason = "no such file";
  } else {
    result.reason = "no such file, and its folder is not inside the image roots";
  }
  return result;
}

std::string ResolveFolder(std::string_view folder) {
  std::string existing = DiskPath(folder);
  auto trim = [&existing] {
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  };
  trim();
  std::string missing;  // the components that do not exist, each with a leading "/"
  std::string canonical;
  while (!Canonical(existing.empty() ? "." : existing, canonical)) {
    if (errno != ENOENT) return {};
    size_t slash = existing.rfind('/');
    std::string component = slash == std::string::npos ? existing : existing.substr(slash + 1);
    if (component.empty() || component == "." || component == "..") return {};
    missing = "/" + component + missing;
    existing.erase(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
    trim();
  }
  if (canonical == "/") return missing.empty() ? canonical : missing;
  return canonical + missing;
}

std::string DescriptorPath(int fd) {
  std::string canonical;
  if (!Canonical("/proc/self/fd/" + std::to_string(fd), canonical)) return {};
  return canonical;
}

}  // namespace lumo
