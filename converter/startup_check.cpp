#include "converter/startup_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "converter/render/render.h"
#include "converter/workers/worker_pool.h"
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
  // The decode workers are started with the first decoding, never here; their program
  // must be there by then.
  const std::string worker = DecodeWorkerProgram();
  if (settings.decode_workers != 0 && access(worker.c_str(), X_OK) != 0) {
    findings.push_back({Severity::kError, "the decode worker " + worker + " cannot be run (" +
                                              std::strerror(errno) + "): every picture fails "
                                              "until it can (or set decodeworkers=0)"});
  }
  if (ImageRoots(settings).empty()) {
    findings.push_back({Severity::kError, "no image root: set getsource (or sourceroots) in "
                                          "pixconv.inf; every picture is refused until then"});
  }
  return findings;
}

}  // namespace lumo::converter
