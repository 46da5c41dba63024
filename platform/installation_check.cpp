#include "platform/installation_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <cstdio>

#include "platform/files.h"
#include "util/text.h"

namespace lumo {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsKnownKey(std::string_view key) {
  for (std::string_view known : kSettingsKeys) {
    if (EqualsIgnoreAsciiCase(key, known)) return true;
  }
  return false;
}

// The warning for one line of the settings file, if it looks like a mistake.
std::optional<std::string> LineProblem(std::string_view line, size_t number) {
  const std::string where = "pixconv.inf line " + std::to_string(number) + ": ";
  if (number == 1 && line.starts_with(kByteOrderMark)) {
    return where + "begins with a byte order mark, which makes its key unknown (save the file "
                   "without one)";
  }
  std::string trimmed(TrimBlanks(line));
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return std::nullopt;
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return where + "\"" + trimmed + "\" is not a name=value line";
  std::string_view key = line.substr(0, equals);
  std::string bare(TrimBlanks(key));
  if (bare != key || (equals + 1 < line.size() && line[equals + 1] == ' ')) {
    if (IsKnownKey(bare)) {
      return where + "spaces around \"=\" in \"" + std::string(line) + "\": write " + bare + "=" +
             std::string(TrimBlanks(line.substr(equals + 1)));
    }
  }
  if (!IsKnownKey(key) && !IsKnownKey(bare)) {
    std::string known;
    for (std::string_view name : kSettingsKeys) known += (known.empty() ? "" : ", ") + std::string(name);
    return where + "unknown key \"" + bare + "\" (known: " + known + ")";
  }
  return std::nullopt;
}

}  // namespace

Findings CheckSettingsFile(const std::string& path, std::string* text) {
  Findings findings;
  text->clear();
  if (!FileExists(path)) {
    findings.push_back({Severity::kNote, "no settings file " + DiskPath(path) + ": defaults apply"});
    return findings;
  }
  try {
    *text = ReadWholeFileOrThrow(path);
  } catch (const std::exception& e) {
    findings.push_back({Severity::kError, "the settings file cannot be read: " +
                                              std::string(e.what())});
    return findings;
  }
  std::vector<std::string> lines = SplitLines(*text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::optional<std::string> problem = LineProblem(lines[i], i + 1)) {
      findings.push_back({Severity::kWarning, *problem});
    }
  }
  return findings;
}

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
  if (access(disk.c_str(), R_OK | X_OK) != 0) {
    return {{Severity::kError, name + " cannot be read by this user: " + SystemErrorText(errno)}};
  }
  return {};
}

void ReportFindings(std::string_view name, const Findings& findings) {
  static constexpr const char* kSeverity[] = {"note", "warning", "error"};
  for (const Finding& finding : findings) {
    std::string line = std::string(name) + ": " + kSeverity[static_cast<int>(finding.severity)] +
                       ": " + finding.text + "\n";
    std::fputs(line.c_str(), stderr);
  }
  std::fflush(stderr);
}

}  // namespace lumo
