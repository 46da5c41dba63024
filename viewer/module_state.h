// The viewer's process-wide state: where the extension lies, the fallback picture and
// template, the configured image source and pattern, the logging switch and the
// activity log. One instance per loaded extension, shared by every module instance and
// guarded by one lock; every function here is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "util/activity_log.h"

namespace lumo::viewer {

struct ModuleSettings {
  std::string module_directory;       // the extension file's directory, with its final "/"
  std::string no_image_path;          // redirect target when nothing is stored
  std::string default_template_path;  // used when a request names no template
  std::string image_source;           // configured "getsource"
  std::string image_pattern;          // configured "getpattern"
  // Set when "pixconv.inf" holds "sourceroots": the folders (getsource, then the
  // sourceroots, not yet resolved) that a request's own "src" must list inside.
  std::optional<std::vector<std::string>> source_roots;
  // Set when "pixconv.inf" holds "alternates": the hosts an "alt" field may name.
  std::optional<std::vector<std::string>> alternate_hosts;
};

// Module creation. The first one after the extension is loaded sets the module
// directory and the defaults, empties the log, writes the start-up lines and loads
// "pixconv.inf" from the module directory, whose keys "listingcache", "infocache",
// "templatecache" and "pagecache" set the byte budgets of the directory listing, image
// facts, template and kept page caches in whole MiB ("0" turns one off; absent or not a number: the
// default). Later creations leave the state alone, so that new pool instances keep the
// log and the logging switch.
void InitializeModuleState();

// What the first module creation does, whenever called (tests start afresh with it).
void ResetModuleState();

// On the request path: re-reads "pixconv.inf" when its modification time or size
// changed (or it appeared or vanished), looking at most once a second. The keys apply
// as at start-up, with the log line "Settings reloaded".
void RefreshModuleSettings();

// A copy of the current values.
ModuleSettings CurrentModuleSettings();

// The log is the activity log of util/activity_log.h (installed when the extension
// loads): AddLogLine appends "<p>dd mmm hh:nn:ss MESSAGE</p>" while logging is on (the
// message HTML-escaped) and does nothing while it is off. The log keeps at most
// kMaxLogBytes, dropping the oldest paragraphs whole to make room.

// AddLogLine of prefix followed by text, joined only while logging is on: the list
// page logs texts of many kilobytes.
using lumo::AddLogLine;
void AddLogLine(std::string_view prefix, std::string_view text);

// AddLogLine of prefix followed by a text that HtmlEscape (util/text.h) gave: the log
// takes it as it is, so that a text kept escaped is not escaped for every line.
void AddEscapedLogLine(std::string_view prefix, std::string_view escaped_text);

inline constexpr size_t kMaxLogBytes = 1048576;

void SetLogging(bool on);
bool LoggingEnabled();
void ClearLog();
std::string LogText();

}  // namespace lumo::viewer
