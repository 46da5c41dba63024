// The application object of an extension library, for a static object of the library:
// built when the library is loaded (set up with its one module class, then the start-up
// hook), destroyed when it is unloaded (every module instance first, then the shut-down
// hook). The exported entry points call app().
#pragma once

#include <optional>
#include <string>

#include "frame/isapi_application.h"

namespace lumo {

class ExtensionApplication {
 public:
  using Hook = void (*)();

  // title: the description reported by GetExtensionVersion.
  ExtensionApplication(const TWebModuleClass& module_class, std::string title = "",
                       Hook start_up = nullptr, Hook shut_down = nullptr);
  ~ExtensionApplication();
  ExtensionApplication(const ExtensionApplication&) = delete;
  ExtensionApplication& operator=(const ExtensionApplication&) = delete;

  TISAPIApplication& app() { return *app_; }

 private:
  std::optional<TISAPIApplication> app_;
  Hook shut_down_;
};

}  // namespace lumo
