// The viewer's start-up check, run when the extension is loaded: the settings file,
// the configured image store and naming pattern, the default template and the image
// library, each problem one finding (platform/installation_check.h). Changes nothing.
#pragma once

#include "platform/installation_check.h"

namespace lumo::viewer {

Findings CheckViewerInstallation();

}  // namespace lumo::viewer
