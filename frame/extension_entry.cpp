// The exported entry points of an extension library, for the extension defined with
// frame/extension_entry.h.
#include "frame/check_report.h"
#include "frame/extension_entry.h"
#include "frame/host_mode.h"

extern "C" {

// The installation check, reported; the server may run it again through the report.
static void CheckInstallation() {
  try {
    lumo::ReportCheck(lumo::ExtensionName(), lumo::CheckExtensionInstallation(),
                      CheckInstallation);
  } catch (...) {
    // The check is advice; the extension serves all the same.
  }
}

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  CheckInstallation();
  lumo::ExtensionApplication& application = lumo::TheExtensionApplication();
  try {
    if (lumo::HostWillServe()) application.PrepareToServe();
  } catch (...) {
    // Getting ready ahead is an optimisation: the first request gets ready instead.
  }
  return application.app().GetExtensionVersion(version);
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return lumo::TheExtensionApplication().app().HttpExtensionProc(ecb);
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD flags) {
  return lumo::TheExtensionApplication().app().TerminateExtension(flags);
}

}  // extern "C"
