// An extension library is one application object and its installation check; the three
// exported entry points (frame/extension_entry.cpp, compiled into every extension
// library) serve them. Each extension defines these three functions once, in its own
// extension.cpp.
#pragma once

#include <string_view>

#include "frame/extension_application.h"
#include "platform/installation_check.h"

namespace lumo {

// The library's application object, built when the library is loaded.
ExtensionApplication& TheExtensionApplication();

// The extension's name in the lines its checks write ("lumoweb").
std::string_view ExtensionName();

// Checks the installation: each problem one finding. Advice only: the extension starts
// whatever it finds. Run when the library is loaded and whenever the server asks again
// (frame/check_report.h).
Findings CheckExtensionInstallation();

}  // namespace lumo
