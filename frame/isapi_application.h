// The web application of a loaded extension: the module class, the pool of module
// lists that serve requests (at most 32 at once, idle ones reused oldest first) and the
// path of one server call from the control block to the returned status, with the two
// error pages. One instance lives from the library's loading to its unloading; the
// entry points may be called from any number of threads.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/web_module.h"
#include "isapi/httpext.h"
#include "util/exception.h"

namespace lumo {

// What the application builds its module instances from.
struct TWebModuleClass {
  const char* name;
  std::unique_ptr<TDataModule> (*create)();
};

// Every module list is serving a request.
class PoolFullError : public Exception {
 public:
  using Exception::Exception;
};

// The application or its module class is not usable as set up.
class ApplicationSetupError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr size_t kMaxConnections = 32;

class TISAPIApplication {
 public:
  TISAPIApplication() = default;
  ~TISAPIApplication();  // destroys every list and module instance
  TISAPIApplication(const TISAPIApplication&) = delete;
  TISAPIApplication& operator=(const TISAPIApplication&) = delete;

  void Initialize() {}
  // Records the module class; a second, different class throws ApplicationSetupError.
  void CreateForm(const TWebModuleClass& module_class);
  void Run() {}

  // The three entry points; none of them lets an exception out. HttpExtensionProc
  // leaves the answer's outcome word in the control block's lpszLogData: the handler's,
  // "no-action" or "method-not-allowed" when no action took the request, "pool-full",
  // "error" for an exception, "answered" when a handler named none.
  bool GetExtensionVersion(HSE_VERSION_INFO* version) noexcept;
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) noexcept;
  bool TerminateExtension(DWORD flags) noexcept;

  std::string Title;

  // Pool bookkeeping, for inspection.
  size_t ActiveCount();
  size_t IdleCount();

 private:
  struct ModuleList {
    std::vector<std::unique_ptr<TDataModule>> modules;
  };

  bool HandleRequest(TWebRequest& request, TWebResponse& response);
  ModuleList* TakeModuleList();
  void GiveBack(ModuleList* list);
  void BuildModule(ModuleList& list);
  static TWebModule& FindDispatcher(ModuleList& list);
  static void WriteApplicationErrorPage(TWebModule& module, const std::string& message);

  const TWebModuleClass* module_class_ = nullptr;
  std::mutex pool_mutex_;  // guards active_, idle_ and the adding count's updates
  std::vector<std::unique_ptr<ModuleList>> active_;
  std::deque<std::unique_ptr<ModuleList>> idle_;  // oldest first
  // Read without the lock by the quick full-pool test.
  std::atomic<size_t> adding_count_{0};
};

// Writes the server error page for an exception that escaped the request handling:
// status 500, the status text "500 " + message and a page naming the class.
void WriteServerErrorPage(EXTENSION_CONTROL_BLOCK* ecb, const std::string& class_name,
                          const std::string& message);

}  // namespace lumo
