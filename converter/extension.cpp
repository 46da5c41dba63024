// The converter extension: its application object and installation check, served by the
// entry points of frame/extension_entry.cpp.
#include "converter/converter_module.h"
#include "converter/startup_check.h"
#include "frame/extension_entry.h"

namespace lumo {
namespace {

ExtensionApplication the_application(converter::TPixConvConverterModule::Class,
                                     "pixconv page converter");

}  // namespace

ExtensionApplication& TheExtensionApplication() { return the_application; }

void CheckExtensionInstallation() {
  ReportFindings("pixconv", converter::CheckConverterInstallation());
}

}  // namespace lumo
