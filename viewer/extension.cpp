// The extension's exported entry points and the application object they serve. The
// object is built when the library is loaded and destroyed, with every module instance,
// when it is unloaded.
#include <optional>

#include "frame/isapi_application.h"
#include "imagelib/bridge.h"
#include "viewer/pixconvform.h"

namespace lumo {
namespace {

class ViewerApplication {
 public:
  ViewerApplication() {
    app_.emplace();
    app_->Initialize();
    app_->CreateForm(TPixConvModule::Class);
    app_->Run();
    ImageLibraryStartUp();
  }
  ~ViewerApplication() {
    app_.reset();  // every module instance goes first, then the image library
    ImageLibraryShutDown();
  }
  TISAPIApplication& app() { return *app_; }

 private:
  std::optional<TISAPIApplication> app_;
};

ViewerApplication the_application;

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
