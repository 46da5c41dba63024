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

namespace {

// Resolves a path as the disk names it, every byte as it is.
ResolvedPath ResolveOnDisk(const std::string& disk, const std::vector<std::string>& roots) {
  ResolvedPath result;
  if (roots.empty()) {
    result.reason = "no image root is configured";
    return result;
  }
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

}  // namespace

ResolvedPath ResolveImagePath(std::string_view requested, const std::vector<std::string>& roots) {
  ResolvedPath result = ResolveOnDisk(DiskPath(requested), roots);
  if (result.verdict == PathVerdict::kInside || requested.find('\\') == std::string_view::npos) {
    return result;
  }
  // The system writes "\" as its separator, but a file name on this disk may hold "\"
  // itself (the list page lists such a file by its name). Not found with every "\" taken
  // as a separator: the name may start after an earlier separator, keeping the "\" that
  // follow it. Nearest the end first; only a file found inside a root counts.
  const size_t last = requested.find_last_of("/\\");
  for (size_t end = last; end != std::string_view::npos && end > 0;) {
    const size_t separator = requested.find_last_of("/\\", end - 1);
    if (separator == std::string_view::npos) break;
    ResolvedPath tried = ResolveOnDisk(
        DiskPath(requested.substr(0, separator + 1)) + std::string(requested.substr(separator + 1)), roots);
    if (tried.verdict == PathVerdict::kInside) return tried;
    end = separator;
  }
  return result;
}

ResolvedPath ResolveDiskImagePath(std::string_view disk_path, const std::vector<std::string>& roots) {
  return ResolveOnDisk(std::string(disk_path), roots);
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
