// The converter's exported entry points and the application object they serve.
#include "converter/converter_module.h"
#include "converter/startup_check.h"
#include "frame/extension_application.h"

namespace {

lumo::ExtensionApplication the_application(lumo::TPixConvConverterModule::Class,
                                           "pixconv page converter");

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  try {
    lumo::ReportFindings("pixconv", lumo::CheckConverterInstallation());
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
