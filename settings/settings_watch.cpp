/*
 * Keeps one extension's settings in force and replaces them when its settings file changes. Load
 * reads the file once and installs whatever it parses. Refresh runs at most once per look
 * interval: it compares the file's stamp with the one last applied or refused, and waits until the
 * file's times are a quiet period old. It then runs the checks and stats again to catch a write
 * during the read. Then it either reports the errors and keeps the old settings or installs a new
 * shared Settings. One mutex guards all state, and Current returns the shared pointer, so a reader
 * keeps its snapshot across a reload.
 */
#include "settings/settings_watch.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/files.h"
#include "util/clock.h"

namespace lumo {
namespace {

std::optional<FileStamp> StampAt(const std::string& path) {
  struct stat st {};
  if (stat(DiskPath(path).c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

bool ChangedWithin(const FileStamp& stamp, std::int64_t window_ns) {
  // The later of the two times counts, so a chmod, which moves only ctime, also restarts the wait;
  // with the 1 s window, a change made 0.4 s ago is still too recent.
  return std::max(stamp.mtime_ns, stamp.ctime_ns) > WallClockNs() - window_ns;
}

// The findings of a file that is not applied, errors first, each error named as such.
Findings NotApplied(const Findings& findings) {
  Findings lines;
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::kError) {
      lines.push_back({Severity::kError, std::string(kSettingsFileName) + " not applied: " +
                                             finding.text});
    }
  }
  return lines;
}

}  // namespace

SettingsLoad SettingsWatch::Load(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  loaded_ = true;
  next_look_ns_ = SteadyClockNs() + kSettingsLookIntervalNs;
  const std::optional<FileStamp> stamp = StampAt(path);
  present_ = stamp.has_value();
  stamp_ = stamp.value_or(FileStamp{});
  // Defaults go in first, so a missing or unreadable file leaves the defaults in force, not
  // earlier settings.
  current_ = std::make_shared<const Settings>();
  if (!stamp) return SettingsLoad::kMissing;
  const StatusOr<std::string> text = ReadTextFile(path);
  if (!text.ok()) return SettingsLoad::kUnreadable;
  current_ = std::make_shared<const Settings>(ParseSettings(*text));
  return SettingsLoad::kLoaded;
}

bool SettingsWatch::Refresh() {
  std::lock_guard lock(mutex_);
  if (!loaded_) return false;
  const std::int64_t now = SteadyClockNs();
  if (now < next_look_ns_) return false;
  next_look_ns_ = now + kSettingsLookIntervalNs;
  return RefreshLocked();
}

bool SettingsWatch::RefreshLocked() {
  const std::optional<FileStamp> stamp = StampAt(path_);
  if (!stamp) {
    if (present_) {
      ReportFindings(name_, {{Severity::kWarning, std::string(kSettingsFileName) +
                                                      " was removed: the settings in force stay"}});
    }
    present_ = false;
    return false;
  }
  present_ = true;
  // Unchanged, or refused already; a file still being written is looked at again later.
  if (*stamp == stamp_ || ChangedWithin(*stamp, kSettingsQuietNs)) return false;
  Settings settings;
  Findings findings = CheckSettingsFile(path_, &settings);
  if (stamp->size == 0) findings.push_back({Severity::kError, "the file is empty"});
  // Changed while it was read: the next look reads it whole.
  if (StampAt(path_) != stamp) return false;
  // Recorded for a refused file too, so the same file is not checked and reported again at every
  // look.
  stamp_ = *stamp;
  if (HasError(findings)) {
    ReportFindings(name_, NotApplied(findings));
    return false;
  }
  current_ = std::make_shared<const Settings>(std::move(settings));
  findings.insert(findings.begin(), {Severity::kNote, "Settings reloaded"});
  ReportFindings(name_, findings);
  return true;
}

std::shared_ptr<const Settings> SettingsWatch::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace lumo
