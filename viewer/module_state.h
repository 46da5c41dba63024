// The viewer's process-wide state: where the extension lies, the fallback picture and
// template, the configured image source and pattern, the logging switch and the
// activity log. One instance per loaded extension, shared by every module instance and
// guarded by one lock; every function here is safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

struct ModuleSettings {
  std::string module_directory;       // the extension file's directory, with its final "/"
  std::string no_image_path;          // redirect target when nothing is stored
  std::string default_template_path;  // used when a request names no template
  std::string image_source;           // configured "getsource"
  std::string image_pattern;          // configured "getpattern"
};

// Module creation: sets the module directory and the defaults, empties the log, writes
// the start-up lines and loads "pixconv.inf" from the module directory, whose keys
// "listingcache", "infocache" and "templatecache" set the byte budgets of the directory
// listing, image facts and template caches in whole MiB ("0" turns one off; absent or
// not a number: the default).
void InitializeModuleState();

// A copy of the current values.
ModuleSettings CurrentModuleSettings();

// Appends "<p>dd mmm hh:nn:ss MESSAGE</p>" while logging is on (the message HTML-escaped);
// does nothing while it is off. The log keeps at most kMaxLogBytes, dropping the oldest
// paragraphs whole to make room.
void AddLogLine(std::string_view message);
// AddLogLine of prefix followed by text, joined only while logging is on: the list
// page logs texts of many kilobytes.
void AddLogLine(std::string_view prefix, std::string_view text);

inline constexpr size_t kMaxLogBytes = 1048576;

void SetLogging(bool on);
bool LoggingEnabled();
void ClearLog();
std::string LogText();

}  // namespace lumo
