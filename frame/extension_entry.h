// An extension library is one application object and its installation check; the three
// exported entry points (frame/extension_entry.cpp, compiled into every extension
// library) serve them. Each extension defines these two functions once, in its own
// extension.cpp.
#pragma once

#include "frame/extension_application.h"

namespace lumo {

// The library's application object, built when the library is loaded.
ExtensionApplication& TheExtensionApplication();

// Checks the installation and reports what it found on standard error. Advice only: the
// extension starts whatever it finds.
void CheckExtensionInstallation();

}  // namespace lumo
