#include "converter/startup_check.h"

#include "platform/image_roots.h"

namespace lumo::converter {

Findings CheckConverterInstallation() {
  std::string text;
  Findings findings = CheckSettingsFile(ConverterSettingsPath(), &text);
  const ConverterSettings settings = ParseConverterSettings(text);
  if (settings.roots.empty()) {
    findings.push_back({Severity::kError, "no image root: set getsource (or sourceroots) in "
                                          "pixconv.inf; every picture is refused until then"});
  }
  for (const std::string& root : settings.roots) {
    Findings root_findings = CheckFolder("image root", root);
    findings.insert(findings.end(), root_findings.begin(), root_findings.end());
  }
  return findings;
}

}  // namespace lumo::converter
