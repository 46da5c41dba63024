// The settings in force for one extension, from its settings file. The extension's
// first module reads the file (Load); the request path then looks at it again at most
// once a second (Refresh). A change shows in the file's stamp (device, inode, size,
// modification and change times, so a file replaced with the same size and times is seen
// too) and is applied once the file has been quiet for a second, so that a file being
// written is never read half-way. A changed file that is empty, cannot be read or whose
// checks find an error is not applied: the settings in force stay and the findings go to
// standard error as "NAME: error: pixconv.inf not applied: TEXT". An applied change
// writes "NAME: note: Settings reloaded" and the checks' warnings; a file removed while
// running keeps the settings in force, with a warning. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_stamp.h"
#include "settings/settings.h"

namespace lumo {

// How long a changed file must be left alone before it is applied, and how often the
// request path looks at it.
inline constexpr std::int64_t kSettingsQuietNs = 1'000'000'000;
inline constexpr std::int64_t kSettingsLookIntervalNs = 1'000'000'000;

enum class SettingsLoad { kLoaded, kMissing, kUnreadable };

class SettingsWatch {
 public:
  // name: the extension's name in its lines on standard error ("lumoweb", "pixconv").
  explicit SettingsWatch(std::string name) : name_(std::move(name)) {}

  // Reads the file at path and puts what it sets in force, whatever its checks find (the
  // start-up check reports them); defaults when it is missing or cannot be read.
  SettingsLoad Load(const std::string& path);

  // Looks at the file once kSettingsLookIntervalNs has passed since the last look and
  // applies a change as described above. True when new settings were put in force.
  bool Refresh();

  // The settings in force (the defaults before Load).
  std::shared_ptr<const Settings> Current() const;

 private:
  bool RefreshLocked();

  const std::string name_;
  mutable std::mutex mutex_;  // guards everything below
  std::string path_;
  std::shared_ptr<const Settings> current_ = std::make_shared<const Settings>();
  bool loaded_ = false;
  bool present_ = false;       // the file was there at the last look
  FileStamp stamp_;            // of the file in force, or last refused
  std::int64_t next_look_ns_ = 0;  // steady clock
};

}  // namespace lumo
