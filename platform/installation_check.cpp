/*
 * Checks a folder that the extension reads and turns findings into "NAME: SEVERITY: TEXT" lines.
 * CheckFolder stats the folder's disk path and returns a single error finding at the first problem
 * it meets. FindingLines formats any number of findings, and ReportFindings sends them to standard
 * error in one fwrite followed by a flush.
 */
#include "platform/installation_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace lumo {

Findings CheckFolder(std::string_view what, const std::string& path) {
  std::string disk = DiskPath(path);
  const std::string name = std::string(what) + " " + disk;
  // Without its final "/", a file in the folder's place shows as what it is.
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
  struct stat st;
  if (stat(disk.c_str(), &st) != 0) {
    return {{Severity::kError, name + " cannot be used: " + SystemErrorText(errno)}};
  }
  if (!S_ISDIR(st.st_mode)) return {{Severity::kError, name + " is not a folder"}};
  // Both rights are needed: read permission to list the folder's names, and search (execute)
  // permission to open anything inside it.
  if (access(disk.c_str(), R_OK | X_OK) != 0) {
    return {{Severity::kError, name + " cannot be read by this user: " + SystemErrorText(errno)}};
  }
  return {};
}

std::string FindingLines(std::string_view name, const Findings& findings) {
  // This array is indexed by the Severity value (kNote 0, kWarning 1, kError 2), so its order must
  // follow the enum's.
  static constexpr const char* kSeverity[] = {"note", "warning", "error"};
  std::string lines;
  for (const Finding& finding : findings) {
    lines += std::string(name) + ": " + kSeverity[static_cast<int>(finding.severity)] + ": " +
             finding.text + "\n";
  }
  return lines;
}

void ReportFindings(std::string_view name, const Findings& findings) {
  const std::string lines = FindingLines(name, findings);
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumo
