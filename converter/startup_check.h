// The converter's start-up check, run when the extension is loaded: it starts libvips, and
// checks the settings file and its keys (settings/settings.h), that the decode worker's
// program can be run (no worker is started) and that it names an image root at all,
// each problem one finding (platform/installation_check.h).
#pragma once

#include "platform/installation_check.h"

namespace lumo::converter {

Findings CheckConverterInstallation();

}  // namespace lumo::converter
