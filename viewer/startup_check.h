// The viewer's start-up check, run when the extension is loaded: the settings file and
// its keys (settings/settings.h), the default template and the image library, each
// problem one finding (platform/installation_check.h). Changes nothing.
#pragma once

#include "platform/installation_check.h"

namespace lumo::viewer {

Findings CheckViewerInstallation();

}  // namespace lumo::viewer
