/*
 * Builds the action table and routes one request through it. AddAction appends actions in order.
 * Dispatch walks them in that order after BeforeDispatch and runs the first one whose Takes
 * accepts the method and path and whose handler leaves handled true. If none does, it falls back
 * to the default action, and if that also fails it records an outcome. The request and response
 * pointers are stored on the module so hooks and handlers can read them.
 */
#include "frame/web_module.h"

#include <algorithm>

#include "frame/path_mask.h"
#include "util/text.h"

namespace lumo {

void TWebActionItem::SetPathInfo(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Example: "a\b" becomes "/a/b"; an empty path stays empty.
  if (!path.empty() && path[0] != '/') path = "/" + path;
  path_info_ = std::move(path);
}

void TWebActionItem::SetDefault(bool value) {
  if (value) {
    // Every action's flag is cleared, this one included, before this one is set, so the table
    // holds at most one default.
    for (auto& action : module_.actions_) action->default_ = false;
  }
  default_ = value;
}

bool TWebActionItem::Takes(TMethodType method, const std::string& path) const {
  return Enabled && (MethodType == TMethodType::mtAny || MethodType == method) &&
         MatchesMask(path, path_info_);
}

TWebActionItem& TWebModule::AddAction(std::string name, std::string path_info,
                                      TMethodType method, TActionHandler handler) {
  for (const auto& action : actions_) {
    if (EqualsIgnoreAsciiCase(action->Name(), name)) throw ActionTableError("Duplicate action name");
  }
  // Plain new is used because the constructor is private to the friend TWebModule. The duplicate
  // check runs first, so a throw leaves the table unchanged.
  actions_.push_back(std::unique_ptr<TWebActionItem>(new TWebActionItem(*this, std::move(name))));
  TWebActionItem& action = *actions_.back();
  action.SetPathInfo(std::move(path_info));
  action.MethodType = method;
  action.OnAction = std::move(handler);
  return action;
}

bool TWebModule::RunAction(TWebActionItem& action, TWebRequest& request, TWebResponse& response) {
  bool handled = true;
  // handled starts true, so an action without OnAction counts as handled; a handler sets it false
  // to let the next matching action try.
  if (action.OnAction) action.OnAction(action, request, response, handled);
  return handled;
}

bool TWebModule::TakesPath(const std::string& path) const {
  return std::any_of(actions_.begin(), actions_.end(), [&path](const auto& action) {
    return action->Enabled && MatchesMask(path, action->PathInfo());
  });
}

bool TWebModule::Dispatch(TWebRequest& request, TWebResponse& response) {
  request_ = &request;
  response_ = &response;
  if (response.Sent()) return true;

  bool handled = false;
  if (BeforeDispatch) BeforeDispatch(*this, request, response, handled);
  if (response.Sent()) handled = true;

  if (!handled) {
    const TMethodType method = request.MethodType();
    const std::string path = request.PathInfo();
    TWebActionItem* default_action = nullptr;
    for (auto& action : actions_) {
      if (action->Default()) default_action = action.get();
      if (action->Takes(method, path) && RunAction(*action, request, response)) {
        handled = true;
        break;
      }
    }
    // The default action runs whatever its path, method or Enabled flag.
    if (!handled && default_action) handled = RunAction(*default_action, request, response);
    if (!handled) response.SetOutcome(TakesPath(path) ? "method-not-allowed" : "no-action");
  }

  if (handled && !response.Sent() && AfterDispatch) AfterDispatch(*this, request, response, handled);
  return handled;
}

}  // namespace lumo
