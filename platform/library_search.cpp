/*
 * Locates the host program's file and searches for files over a ";"-separated list of directories,
 * giving full paths. CurrentDirectory and HostExecutableFileName both start from a PATH_MAX buffer
 * and double it until the system's answer fits. SearchPath first tries the name as given, then
 * each listed directory in turn. The first candidate that exists is made absolute through
 * FullPath.
 */
#include "platform/library_search.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/files.h"

namespace lumo {
namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.data();
    // Any failure other than a buffer that is too small gives empty text, and FullPath then leaves
    // the path relative.
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The candidate as a full path: relative ones are taken from the current directory.
std::string FullPath(const std::string& disk_path) {
  if (!disk_path.empty() && disk_path.front() == '/') return disk_path;
  std::string cwd = CurrentDirectory();
  if (cwd.empty()) return disk_path;
  return cwd.back() == '/' ? cwd + disk_path : cwd + "/" + disk_path;
}

}  // namespace

std::string GetSystemDirectory() { return std::string(kSystemDirectory); }

std::string GetWindowsDirectory() { return std::string(kWindowsDirectory); }

std::string HostExecutableFileName() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink neither adds a terminating null nor reports truncation, so a result that fills the
    // whole buffer may be cut short; the buffer is doubled and the call repeated.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // A program replaced on disk while it runs is reported with this mark.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string HostExecutableDirectory() {
  std::string path = HostExecutableFileName();
  size_t slash = path.find_last_of('/');
  // The slash is kept to give the trailing "/"; for example, "/usr/bin/host" gives "/usr/bin/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SearchPath(std::string_view path_list, std::string_view file_name) {
  if (file_name.empty()) return {};
  std::string unchanged = DiskPath(file_name);
  if (FileExists(unchanged)) return FullPath(unchanged);
  size_t start = 0;
  // The "<=" lets the last entry after the final ";" be read. For "a;b", the loop visits "a"
  // (start 0) and "b" (start 2), then stops at start 4.
  while (start <= path_list.size()) {
    size_t end = path_list.find(';', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view directory = path_list.substr(start, end - start);
    start = end + 1;
    if (directory.empty()) continue;
    std::string candidate(directory);
    char last = candidate.back();
    if (last != '\\' && last != '/' && last != ':') candidate += '\\';
    candidate += file_name;
    candidate = DiskPath(candidate);
    if (FileExists(candidate)) return FullPath(candidate);
  }
  return {};
}

}  // namespace lumo
