// The converter's exported entry points and the application object they serve. The
// object is built when the library is loaded and destroyed, with every module instance,
// when it is unloaded.
#include "converter/converter_module.h"
#include "frame/isapi_application.h"

namespace lumo {
namespace {

class ConverterApplication {
 public:
  ConverterApplication() {
    app_.Initialize();
    app_.Title = "pixconv page converter";
    app_.CreateForm(TPixConvConverterModule::Class);
    app_.Run();
  }
  TISAPIApplication& app() { return app_; }

 private:
  TISAPIApplication app_;
};

ConverterApplication the_application;

}  // namespace
}  // namespace lumo

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  return lumo::the_application.app().GetExtensionVersion(version);
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  return lumo::the_application.app().HttpExtensionProc(ecb);
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD flags) {
  return lumo::the_application.app().TerminateExtension(flags);
}

}  // extern "C"
