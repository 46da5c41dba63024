/*
 * Gathers the viewer's start-up findings into one list, in order: settings-file findings, then a
 * readability check on the default template beside the running module, then any image-library
 * problem.
 */
#include "viewer/startup_check.h"

#include <unistd.h>

#include <cerrno>

#include "imagelib/bridge.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "util/module_file.h"

namespace lumo::viewer {
namespace {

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
  // Keeps everything up to and including the last slash or backslash, e.g. /srv/ext/lumo.so gives
  // /srv/ext/; with no separator, npos+1 wraps to 0 and the directory is empty.
  const std::string directory = own.substr(0, own.find_last_of("/\\") + 1);
  Findings findings = CheckSettingsFile(SettingsFilePath());
  Findings template_findings = CheckTemplate(directory + "_templates/lumopage.htm");
  findings.insert(findings.end(), template_findings.begin(), template_findings.end());
  if (std::optional<std::string> problem = ImageLibraryProblem()) {
    findings.push_back({Severity::kError, *problem});
  }
  return findings;
}

}  // namespace lumo::viewer
