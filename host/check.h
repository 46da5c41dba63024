// lumohost --check: loads the configuration, the TLS pair and priorities and every mounted
// extension, lets each run its start-up checks, binds every listener's addresses and lets
// them go, prints every problem as one line on standard error, unloads, and gives the
// exit status: 1 when any line is an error, 0 otherwise.
// Started as root with --user, it checks the files and the extensions as that user, in a
// child process that takes the user's identity before loading any extension.
// The host's HostChecksOnly (isapi/host_checks.h) answers 1 from then on, 0 before: the
// extensions start nothing to serve requests under a check.
#pragma once

#include "host/options.h"

namespace lumo::host {

int RunCheck(const Options& options);

}  // namespace lumo::host
