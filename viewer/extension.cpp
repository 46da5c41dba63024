// The viewer extension: its application object and installation check, served by the
// entry points of frame/extension_entry.cpp.
#include "frame/extension_entry.h"
#include "imagelib/bridge.h"
#include "viewer/pixconvform.h"
#include "viewer/startup_check.h"

namespace lumo {
namespace {

// The viewer reports an empty description.
ExtensionApplication the_application(viewer::TPixConvModule::Class, "", ImageLibraryStartUp,
                                     ImageLibraryShutDown);

}  // namespace

ExtensionApplication& TheExtensionApplication() { return the_application; }

std::string_view ExtensionName() { return "lumoweb"; }

Findings CheckExtensionInstallation() { return viewer::CheckViewerInstallation(); }

}  // namespace lumo
