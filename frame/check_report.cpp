/*
 * Reports one installation check. ReportCheck formats the findings into lines once and writes to
 * standard error only what ChangedFindings lets through. It then hands the full lines and the
 * recheck callback to the server's hook, when the process exports one. The last lines and error
 * state of each check name live in one map, shared by all threads under one mutex.
 */
#include "frame/check_report.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace lumo {
namespace {

struct Previous {
  std::string lines;
  bool errors = false;
};

std::mutex previous_mutex;
std::map<std::string, Previous, std::less<>> previous_checks;  // by name; guarded

bool HasErrors(const Findings& findings) {
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::kError) return true;
  }
  return false;
}

// What standard error gets for this check: nothing when it repeats the previous one.
Findings ChangedFindings(std::string_view name, const Findings& findings,
                         const std::string& lines) {
  std::lock_guard lock(previous_mutex);
  // try_emplace inserts an empty record only for a new name, and first tells whether this is that
  // name's first check.
  auto [previous, first] = previous_checks.try_emplace(std::string(name));
  // When the lines match the previous check of this name, nothing is written.
  if (!first && previous->second.lines == lines) return {};
  Findings changed = findings;
  if (!first && previous->second.errors && !HasErrors(findings)) {
    changed.push_back({Severity::kNote, "the installation check finds no error again"});
  }
  previous->second = {lines, HasErrors(findings)};
  return changed;
}

HostCheckFindingsFn HostHook() {
  // The lookup runs once, on the first call; a null result means the server offers no hook, and it
  // stays null.
  static const auto hook =
      reinterpret_cast<HostCheckFindingsFn>(dlsym(RTLD_DEFAULT, HSE_HOST_CHECK_FINDINGS));
  return hook;
}

}  // namespace

void ReportCheck(std::string_view name, const Findings& findings, ExtensionRecheckFn recheck) {
  const std::string lines = FindingLines(name, findings);
  ReportFindings(name, ChangedFindings(name, findings, lines));
  if (HostCheckFindingsFn hook = HostHook()) hook(std::string(name).c_str(), lines.c_str(), recheck);
}

}  // namespace lumo
