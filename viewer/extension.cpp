// The viewer extension's exported entry points and the application object they serve.
#include "frame/extension_application.h"
#include "imagelib/bridge.h"
#include "viewer/pixconvform.h"
#include "viewer/startup_check.h"

namespace {

// The viewer reports an empty description.
lumo::ExtensionApplication the_application(lumo::TPixConvModule::Class, "", lumo::ImageLibraryStartUp,
                                           lumo::ImageLibraryShutDown);

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  try {
    lumo::ReportFindings("lumoweb", lumo::CheckViewerInstallation());
  } catch (...) {
    // The check is advice; the extension starts all the same.
  }
  return the_application.app().GetExtensionVersion(version);
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return the_application.app().HttpExtensionProc(ecb);
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD flags) {
  return the_application.app().TerminateExtension(flags);
}

}  // extern "C"
