// lumohost --check: loads the configuration and every mounted extension, lets each run
// its start-up checks, prints every problem as one line on standard error, unloads, and
// gives the exit status: 1 when any line is an error, 0 otherwise. Binds no port.
// Started as root with --user, it checks the files and the extensions as that user, in a
// child process that takes the user's identity before loading any extension.
#pragma once

#include "host/options.h"

namespace lumo::host {

int RunCheck(const Options& options);

}  // namespace lumo::host
