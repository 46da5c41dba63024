#include "viewer/startup_check.h"

#include <unistd.h>

#include <cerrno>

#include "imagelib/bridge.h"
#include "platform/files.h"
#include "platform/image_roots.h"
#include "util/module_file.h"

namespace lumo::viewer {
namespace {

void Append(Findings& findings, Findings more) {
  findings.insert(findings.end(), more.begin(), more.end());
}

Findings CheckSource(const std::string& source) {
  if (source.empty()) {
    return {{Severity::kNote, "getsource is not set: every request must name its folder with "
                              "\"src\""}};
  }
  Findings findings = CheckFolder("getsource", source);
  if (source.back() != '/' && source.back() != '\\') {
    findings.push_back({Severity::kWarning, "getsource " + source + " does not end in \"/\": it "
                        "is put unchanged in front of every storage path, so file names are "
                        "looked for beside the folder, not in it"});
  }
  return findings;
}

// A pattern is "*" (one character of the id each) and literal folder text.
Findings CheckPattern(const std::string& pattern) {
  for (char c : pattern) {
    bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("*/\\-_. ").find(c) != std::string_view::npos;
    if (!usable) {
      return {{Severity::kWarning, "getpattern \"" + pattern + "\" holds \"" + std::string(1, c) +
               "\": a pattern is \"*\" for each character of the id it picks, and folder text"}};
    }
  }
  if (pattern.find("..") != std::string::npos) {
    return {{Severity::kWarning, "getpattern \"" + pattern + "\" holds \"..\": every request "
                                 "would be refused as an invalid id"}};
  }
  return {};
}

Findings CheckTemplate(const std::string& path) {
  const std::string disk = DiskPath(path);
  if (access(disk.c_str(), R_OK) != 0) {
    return {{Severity::kError, "the default template " + disk + " cannot be read: " +
                               SystemErrorText(errno)}};
  }
  return {};
}

}  // namespace

Findings CheckViewerInstallation() {
  const std::string own = GetOwnModuleFileName();
  const std::string directory = own.substr(0, own.find_last_of("/\\") + 1);
  std::string text;
  Findings findings = CheckSettingsFile(directory + "pixconv.inf", &text);
  const std::vector<std::string> lines = SplitLines(text);
  Append(findings, CheckSource(SettingValue(lines, "getsource")));
  Append(findings, CheckPattern(SettingValue(lines, "getpattern")));
  Append(findings, CheckTemplate(directory + "_templates/lumopage.htm"));
  if (std::optional<std::string> problem = ImageLibraryProblem()) {
    findings.push_back({Severity::kError, *problem});
  }
  return findings;
}

}  // namespace lumo::viewer
