#include "converter/startup_check.h"

#include "converter/render/render.h"
#include "settings/settings.h"

namespace lumo::converter {

Findings CheckConverterInstallation() {
  Settings settings;
  Findings findings = CheckSettingsFile(SettingsFilePath(), &settings);
  // libvips starts here, as the extension loads, so that the first picture does not wait
  // for it.
  if (Status started = StartVips(); !started.ok()) {
    findings.push_back({Severity::kError, "libvips cannot start (" + started.message() +
                                              "): every picture fails until it can"});
  }
  if (ImageRoots(settings).empty()) {
    findings.push_back({Severity::kError, "no image root: set getsource (or sourceroots) in "
                                          "pixconv.inf; every picture is refused until then"});
  }
  return findings;
}

}  // namespace lumo::converter
