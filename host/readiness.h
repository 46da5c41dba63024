// What --ready answers: whether every extension's latest installation check found no
// error. Extensions report each check through HostCheckFindings (isapi/host_checks.h),
// which this file defines and the executable exports; an extension that never reports
// counts as ready. Asked, the host first runs again every check older than a second, so
// that a store that disappears, or a template put back, shows within a second of the
// next probe even while no request reaches the extension. Safe from any thread; checks
// are run again only while the extensions are loaded.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "isapi/host_checks.h"

namespace lumo::host {

struct ReadyState {
  bool ready = true;
  std::string error_lines;  // the latest checks' "NAME: error: TEXT" lines
};

class Readiness {
 public:
  // The latest check of the extension called name.
  void Record(const std::string& name, const std::string& lines, ExtensionRecheckFn recheck);

  // Runs the checks that are due again, then tells what the latest checks found.
  ReadyState Ask();

 private:
  struct Check {
    std::string error_lines;
    ExtensionRecheckFn recheck = nullptr;
    std::chrono::steady_clock::time_point checked;
  };

  std::mutex recheck_mutex_;  // one probe runs checks again at a time
  std::mutex mutex_;          // guards checks_
  std::map<std::string, Check> checks_;
};

// The process's one Readiness, which HostCheckFindings feeds.
Readiness& TheReadiness();

}  // namespace lumo::host
