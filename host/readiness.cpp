/*
 * Keeps the latest error lines that each extension reported and answers readiness from them.
 * Record stores a check's error lines with its recheck callback and time. Ask runs the callbacks
 * of checks older than kRecheckInterval, which report back through HostCheckFindings and Record,
 * then joins what is stored. Ready means that no error lines are stored.
 */
#include "host/readiness.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace lumo::host {
namespace {

constexpr std::chrono::seconds kRecheckInterval{1};

// Keeps only the lines that hold ": error: ", each ending in a newline: "a: error: x\na: warning:
// y" gives "a: error: x\n".
std::string ErrorLines(std::string_view lines) {
  std::string errors;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    if (line.find(": error: ") != std::string_view::npos) {
      errors.append(line);
      errors += '\n';
    }
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return errors;
}

}  // namespace

void Readiness::Record(const std::string& name, const std::string& lines,
                       ExtensionRecheckFn recheck) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier entry for name, so only the latest check counts.
  checks_[name] = {ErrorLines(lines), recheck, std::chrono::steady_clock::now()};
}

ReadyState Readiness::Ask() {
  std::lock_guard recheck_lock(recheck_mutex_);
  std::vector<ExtensionRecheckFn> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [name, check] : checks_) {
      if (check.recheck != nullptr && now - check.checked >= kRecheckInterval) {
        due.push_back(check.recheck);
      }
    }
  }
  // A check reports through Record, so it runs without the lock.
  for (ExtensionRecheckFn recheck : due) recheck();
  ReadyState state;
  std::lock_guard lock(mutex_);
  // The lines come in name order, as the map keeps them.
  for (const auto& [name, check] : checks_) state.error_lines += check.error_lines;
  state.ready = state.error_lines.empty();
  return state;
}

Readiness& TheReadiness() {
  static Readiness readiness;
  return readiness;
}

}  // namespace lumo::host

// C linkage and default visibility let extensions find this function by its plain name in the
// executable; no exception may leave it into their code.
extern "C" __attribute__((visibility("default"))) void HostCheckFindings(
    const char* name, const char* lines, ExtensionRecheckFn recheck) {
  try {
    lumo::host::TheReadiness().Record(name, lines, recheck);
  } catch (...) {
    // Out of memory: the previous check stands.
  }
}
