/*
 * The constructor builds the application (title, module class, then the start-up hook). The
 * destructor destroys it before the shut-down hook runs, so no module instance outlives that hook.
 */
#include "frame/extension_application.h"

namespace lumo {

ExtensionApplication::ExtensionApplication(const TWebModuleClass& module_class, std::string title,
                                           Hook start_up, Hook shut_down,
                                           Hook prepare_to_serve)
    : shut_down_(shut_down), prepare_to_serve_(prepare_to_serve) {
  app_.emplace();
  app_->Title = std::move(title);
  app_->Initialize();
  app_->CreateForm(module_class);
  app_->Run();
  if (start_up) start_up();
}

ExtensionApplication::~ExtensionApplication() {
  app_.reset();
  if (shut_down_) shut_down_();
}

}  // namespace lumo
