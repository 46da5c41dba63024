// The exported entry points of an extension library, for the extension defined with
// frame/extension_entry.h.
#include "frame/extension_entry.h"

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  try {
    lumo::CheckExtensionInstallation();
  } catch (...) {
    // The check is advice; the extension starts all the same.
  }
  return lumo::TheExtensionApplication().app().GetExtensionVersion(version);
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return lumo::TheExtensionApplication().app().HttpExtensionProc(ecb);
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD flags) {
  return lumo::TheExtensionApplication().app().TerminateExtension(flags);
}

}  // extern "C"
