// The application object of an extension library, for a static object of the library:
// built when the library is loaded (set up with its one module class, then the start-up
// hook), destroyed when it is unloaded (every module instance first, then the shut-down
// hook). The exported entry points call app(), and PrepareToServe when the server says
// it will send requests (frame/host_mode.h).
#pragma once

#include <optional>
#include <string>

#include "frame/isapi_application.h"

namespace lumo {

class ExtensionApplication {
 public:
  using Hook = void (*)();

  // title: the description reported by GetExtensionVersion. prepare_to_serve: gets the
  // extension ready for requests (started helpers), never run under a check.
  ExtensionApplication(const TWebModuleClass& module_class, std::string title = "",
                       Hook start_up = nullptr, Hook shut_down = nullptr,
                       Hook prepare_to_serve = nullptr);
  ~ExtensionApplication();
  ExtensionApplication(const ExtensionApplication&) = delete;
  ExtensionApplication& operator=(const ExtensionApplication&) = delete;

  TISAPIApplication& app() { return *app_; }

  // Runs the prepare-to-serve hook, if any.
  void PrepareToServe() const {
    if (prepare_to_serve_) prepare_to_serve_();
  }

 private:
  std::optional<TISAPIApplication> app_;
  Hook shut_down_;
  Hook prepare_to_serve_;
};

}  // namespace lumo
