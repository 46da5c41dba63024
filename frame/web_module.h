// A web module: a table of actions matched against each request by path and method,
// and the hooks around the dispatch. An instance serves one request at a time (the
// application's pool sees to that), so nothing here is locked; the table is read-only
// once the instance is built.
//
// Names: the frame's classes and their members keep the names the design of the viewer
// gives them (TWebModule, TWebRequest, TWebResponse, TISAPIApplication, OnCreate; "T"
// for a type), so that the code and that design can be read side by side, name for
// name. Everything else, the frame's helpers included, follows the project's own style.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/web_request.h"
#include "frame/web_response.h"
#include "util/exception.h"

namespace lumo {

class TWebActionItem;
class TWebModule;

using TActionHandler =
    std::function<void(TWebActionItem& sender, TWebRequest&, TWebResponse&, bool& handled)>;
using TDispatchHook =
    std::function<void(TWebModule& sender, TWebRequest&, TWebResponse&, bool& handled)>;

// A data module: what the application's pool builds and keeps. Its creation handler
// runs once, when the application builds the instance.
class TDataModule {
 public:
  virtual ~TDataModule() = default;
  std::function<void()> OnCreate;
};

// An action table entry with a duplicate name.
class ActionTableError : public Exception {
 public:
  using Exception::Exception;
};

class TWebActionItem {
 public:
  const std::string& Name() const { return name_; }
  const std::string& PathInfo() const { return path_info_; }
  // Turns every "\" into "/" and puts a "/" in front when the path lacks one.
  void SetPathInfo(std::string path);
  bool Default() const { return default_; }
  // Making an action the default clears the flag on every other action of the table.
  void SetDefault(bool value);

  TMethodType MethodType = TMethodType::mtAny;
  bool Enabled = true;
  TActionHandler OnAction;

 private:
  friend class TWebModule;
  TWebActionItem(TWebModule& module, std::string name) : module_(module), name_(std::move(name)) {}
  // Whether the action takes a request of this method and path.
  bool Takes(TMethodType method, const std::string& path) const;

  TWebModule& module_;
  std::string name_;
  std::string path_info_;
  bool default_ = false;
};

class TWebModule : public TDataModule {
 public:
  TWebModule() = default;
  TWebModule(const TWebModule&) = delete;
  TWebModule& operator=(const TWebModule&) = delete;

  // Appends an action; throws ActionTableError "Duplicate action name" when another
  // action has the same name, letter case aside.
  TWebActionItem& AddAction(std::string name, std::string path_info, TMethodType method,
                            TActionHandler handler);
  size_t ActionCount() const { return actions_.size(); }
  TWebActionItem& Action(size_t index) { return *actions_[index]; }

  // Runs the first action that takes the request, after BeforeDispatch; true when the
  // request was handled. Exceptions of the hooks and handlers pass to the caller. An
  // unhandled request gets the outcome "method-not-allowed" when an enabled action's path
  // takes it (for another method), else "no-action".
  bool Dispatch(TWebRequest& request, TWebResponse& response);

  // Whether an enabled action's path takes path, whatever the method.
  bool TakesPath(const std::string& path) const;

  // The request and response of the dispatch in progress (or the last one).
  TWebRequest* Request() const { return request_; }
  TWebResponse* Response() const { return response_; }

  TDispatchHook BeforeDispatch;
  TDispatchHook AfterDispatch;

 private:
  friend class TWebActionItem;
  bool RunAction(TWebActionItem& action, TWebRequest& request, TWebResponse& response);

  std::vector<std::unique_ptr<TWebActionItem>> actions_;
  TWebRequest* request_ = nullptr;
  TWebResponse* response_ = nullptr;
};

}  // namespace lumo
