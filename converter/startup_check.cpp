#include "converter/startup_check.h"

#include "settings/settings.h"

namespace lumo::converter {

Findings CheckConverterInstallation() {
  Settings settings;
  Findings findings = CheckSettingsFile(SettingsFilePath(), &settings);
  if (ImageRoots(settings).empty()) {
    findings.push_back({Severity::kError, "no image root: set getsource (or sourceroots) in "
                                          "pixconv.inf; every picture is refused until then"});
  }
  return findings;
}

}  // namespace lumo::converter
