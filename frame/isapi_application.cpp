/*
 * Implements the application's server calls. HttpExtensionProc wraps the control block in a
 * request and a response. HandleRequest borrows a module list from the pool, builds its module on
 * first use, dispatches the request and gives the list back. TakeModuleList and GiveBack move
 * lists between active_ and idle_ under pool_mutex_, capping active lists at kMaxConnections, and
 * a list whose module never got built is destroyed rather than kept idle. Module exceptions become
 * the application error page, anything else that escapes becomes the server error page, and an
 * outcome word always goes to the log field.
 */
#include "frame/isapi_application.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace lumo {
namespace {

constexpr char kPoolFullMessage[] =
    "Maximum number of concurrent connections exceeded.  Please try again later";

// The outcome word into the control block's log field, cut to fit.
void WriteOutcome(EXTENSION_CONTROL_BLOCK* ecb, std::string_view word) {
  // The log field is a fixed array with one byte kept for the terminating NUL, so a word that is
  // too long is cut.
  const size_t n = std::min(word.size(), sizeof ecb->lpszLogData - 1);
  std::memcpy(ecb->lpszLogData, word.data(), n);
  ecb->lpszLogData[n] = '\0';
}

}  // namespace

TISAPIApplication::~TISAPIApplication() {
  // Clearing the lists destroys each ModuleList and, through unique_ptr, every module instance,
  // before the other members go.
  active_.clear();
  idle_.clear();
}

void TISAPIApplication::CreateForm(const TWebModuleClass& module_class) {
  // Registering the same class again is accepted; only a different class throws.
  if (module_class_ && module_class_ != &module_class) {
    throw ApplicationSetupError("Only one data module per application");
  }
  module_class_ = &module_class;
}

bool TISAPIApplication::GetExtensionVersion(HSE_VERSION_INFO* version) noexcept {
  try {
    // The major version goes in the high 16 bits and the minor version in the low 16 bits.
    version->dwExtensionVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
    size_t n = std::min(Title.size(), sizeof version->lpszExtensionDesc - 1);
    std::memcpy(version->lpszExtensionDesc, Title.data(), n);
    version->lpszExtensionDesc[n] = '\0';
    return true;
  } catch (...) {
    return false;
  }
}

bool TISAPIApplication::TerminateExtension(DWORD) noexcept { return true; }

DWORD TISAPIApplication::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) noexcept {
  try {
    try {
      TISAPIRequest request(ecb);
      TISAPIResponse response(request);
      const bool handled = HandleRequest(request, response);
      // A handler's own outcome word wins; otherwise the word follows whether the request was
      // handled.
      WriteOutcome(ecb, response.Outcome().empty() ? (handled ? "answered" : "error")
                                                   : response.Outcome());
      return handled ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
    } catch (const PoolFullError& e) {
      WriteOutcome(ecb, "pool-full");
      WriteServerErrorPage(ecb, ExceptionClassName(e), e.what());
    } catch (const std::exception& e) {
      WriteOutcome(ecb, "error");
      WriteServerErrorPage(ecb, ExceptionClassName(e), e.what());
    } catch (...) {
      WriteOutcome(ecb, "error");
      WriteServerErrorPage(ecb, "Exception", "");
    }
  } catch (...) {
    // Not even the error page could be written; the status says it all.
  }
  return HSE_STATUS_ERROR;
}

bool TISAPIApplication::HandleRequest(TWebRequest& request, TWebResponse& response) {
  ModuleList* list = TakeModuleList();
  bool handled = false;
  try {
    // Only a freshly made list is empty, because GiveBack keeps only lists that have a module.
    if (list->modules.empty()) BuildModule(*list);
    TWebModule& module = FindDispatcher(*list);
    try {
      handled = module.Dispatch(request, response);
    } catch (const std::exception& e) {
      // The error is answered here, handled stays false, and HttpExtensionProc returns
      // HSE_STATUS_ERROR.
      response.SetOutcome("error");
      WriteApplicationErrorPage(module, e.what());
    } catch (...) {
      response.SetOutcome("error");
      WriteApplicationErrorPage(module, "");
    }
    // A handler that took the request but sent nothing gets its response sent now.
    if (handled && !response.Sent()) response.SendResponse();
  } catch (...) {
    // The list goes back on every path, including a failed build or a missing dispatcher, before
    // the exception moves on.
    GiveBack(list);
    throw;
  }
  GiveBack(list);
  return handled;
}

TISAPIApplication::ModuleList* TISAPIApplication::TakeModuleList() {
  // A quick test without the lock lets a request fail at once while another request
  // is taking a list; the test under the lock decides.
  if (adding_count_.load() >= kMaxConnections) throw PoolFullError(kPoolFullMessage);
  std::lock_guard lock(pool_mutex_);
  // Under the lock, the count shows how many lists will be active once this one is added; at 32 it
  // makes the quick test above fail waiting requests at once.
  adding_count_ = active_.size() + 1;
  struct ResetAddingCount {
    std::atomic<size_t>& count;
    // The count returns to 0 on every exit, a throw included, so it is nonzero only while a lock
    // holder is taking a list.
    ~ResetAddingCount() { count = 0; }
  } reset{adding_count_};
  if (active_.size() >= kMaxConnections) throw PoolFullError(kPoolFullMessage);
  if (!idle_.empty()) {
    // Taking the front of idle_ reuses the oldest idle list together with its built module.
    active_.push_back(std::move(idle_.front()));
    idle_.pop_front();
  } else {
    active_.push_back(std::make_unique<ModuleList>());
  }
  return active_.back().get();
}

void TISAPIApplication::GiveBack(ModuleList* list) {
  std::unique_ptr<ModuleList> owned;
  {
    std::lock_guard lock(pool_mutex_);
    auto it = std::find_if(active_.begin(), active_.end(),
                           [list](const auto& p) { return p.get() == list; });
    // list must be one that TakeModuleList returned and that has not yet been given back; the
    // iterator is used without checking that it was found.
    owned = std::move(*it);
    active_.erase(it);
    if (!owned->modules.empty()) idle_.push_back(std::move(owned));
  }
  // An empty list (its module failed to build) is destroyed here, outside the lock.
}

void TISAPIApplication::BuildModule(ModuleList& list) {
  if (!module_class_) throw ApplicationSetupError("No automatically activated data modules");
  // A null result from create is treated like a missing class.
  std::unique_ptr<TDataModule> module = module_class_->create();
  if (!module) throw ApplicationSetupError("No automatically activated data modules");
  // If OnCreate throws, the unique_ptr destroys the module and the list stays empty.
  if (module->OnCreate) module->OnCreate();
  list.modules.push_back(std::move(module));
}

TWebModule& TISAPIApplication::FindDispatcher(ModuleList& list) {
  for (auto& module : list.modules) {
    // The first module that is a TWebModule dispatches; the others are skipped.
    if (auto* web = dynamic_cast<TWebModule*>(module.get())) return *web;
  }
  throw ApplicationSetupError("No dispatcher component found on data module");
}

void TISAPIApplication::WriteApplicationErrorPage(TWebModule& module, const std::string& message) {
  TWebResponse& response = *module.Response();
  // Both texts may come from the client (a decoding error quotes the query): escaped.
  response.SetContent("<html><body><h1>Internal Application Error</h1>\r\n<p>" +
                      HtmlEscape(message) + "\r\n<p><hr width=\"100%\"><i>" +
                      HtmlEscape(module.Request()->PathInfo()) + "</i></body></html>");
  // When the handler already sent its answer, only the content is replaced, with no status or
  // send.
  if (!response.Sent()) {
    response.SetStatusCode(500);
    response.SendResponse();
  }
}

size_t TISAPIApplication::ActiveCount() {
  std::lock_guard lock(pool_mutex_);
  return active_.size();
}

size_t TISAPIApplication::IdleCount() {
  std::lock_guard lock(pool_mutex_);
  return idle_.size();
}

void WriteServerErrorPage(EXTENSION_CONTROL_BLOCK* ecb, const std::string& class_name,
                          const std::string& message) {
  std::string body = "<html><title>Internal Server Error 500</title>\r\n"
                     "<h1>Internal Server Error 500</h1><hr>\r\n"
                     "Exception: " + class_name + "<br>\r\n"
                     "Message: " + message + "<br></html>\r\n";
  // Content-Length is the body's byte count, so the headers are built after the body.
  std::string headers = "Content-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n";
  SendResponseHeader(ecb, 500, "500 " + message, headers);
  WriteClientBytes(ecb, body);
}

}  // namespace lumo
