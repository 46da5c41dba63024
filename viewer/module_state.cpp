#include "viewer/module_state.h"

#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "imagelib/image_info_cache.h"
#include "platform/files.h"
#include "platform/image_roots.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "util/datetime.h"
#include "util/exception.h"
#include "util/module_file.h"
#include "util/text.h"
#include "viewer/kept_pages.h"

namespace lumo::viewer {
namespace {

constexpr std::string_view kSettingsFileName = "pixconv.inf";
constexpr std::string_view kParagraphOpen = "<p>";
constexpr std::string_view kParagraphClose = "</p>";

// The activity log: whole paragraphs, oldest first, at most kMaxLogBytes in all.
class ActivityLog {
 public:
  void Add(std::string paragraph) {
    while (!paragraphs_.empty() && size_ + paragraph.size() > kMaxLogBytes) {
      size_ -= paragraphs_.front().size();
      paragraphs_.pop_front();
    }
    size_ += paragraph.size();
    paragraphs_.push_back(std::move(paragraph));
  }
  void Clear() {
    paragraphs_.clear();
    size_ = 0;
  }
  std::string Text() const {
    std::string text;
    text.reserve(size_);
    for (const std::string& p : paragraphs_) text += p;
    return text;
  }

 private:
  std::deque<std::string> paragraphs_;
  size_t size_ = 0;
};

// How often the request path looks at the settings file.
constexpr std::chrono::seconds kSettingsCheckInterval{1};

struct State {
  std::mutex mutex;  // guards everything below; no other lock is taken while it is held
  bool set_up = false;
  ModuleSettings settings;
  bool logging = false;
  ActivityLog log;
  std::string settings_file_state;  // see SettingsFileState
  std::chrono::steady_clock::time_point next_check;
};

State& TheState() {
  static State state;
  return state;
}

// The message HTML-escaped, cut between characters (never inside a character
// reference) so that it takes at most limit bytes.
std::string EscapeWithin(std::string_view message, size_t limit) {
  std::string escaped;
  for (char c : message) {
    std::string piece = HtmlEscape(std::string_view(&c, 1));
    if (escaped.size() + piece.size() > limit) break;
    escaped += piece;
  }
  return escaped;
}

void AddLineLocked(State& s, std::string_view message) {
  if (!s.logging) return;
  std::string stamp = FormatDateTime("dd mmm hh:nn:ss ", Now());
  size_t room = kMaxLogBytes - kParagraphOpen.size() - stamp.size() - kParagraphClose.size();
  std::string paragraph(kParagraphOpen);
  paragraph += stamp;
  paragraph += EscapeWithin(message, room);
  paragraph += kParagraphClose;
  s.log.Add(std::move(paragraph));
}

// A line that logs even while logging is off: the switch is on only around it.
void AddForcedLineLocked(State& s, std::string_view message) {
  bool logging = s.logging;
  s.logging = true;
  AddLineLocked(s, message);
  s.logging = logging;
}

void ApplySetting(const std::vector<std::string>& lines, std::string_view key, std::string& target) {
  std::string value = SettingValue(lines, key);
  if (!value.empty()) target = std::move(value);
}

std::string SettingsFilePath(const State& s) {
  return s.settings.module_directory + std::string(kSettingsFileName);
}

// The settings file's modification time and size; empty when it cannot be seen.
std::string SettingsFileState(const std::string& path) {
  struct stat st;
  if (stat(DiskPath(path).c_str(), &st) != 0) return {};
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size);
}

// The byte budgets of the caches, from settings in whole MiB ("0" turns a cache off).
struct CacheBudgets {
  size_t listing = kDefaultListingCacheBytes;
  size_t image_info = kDefaultImageInfoCacheBytes;
  size_t templates = kDefaultTemplateCacheBytes;
  size_t pages = kDefaultKeptPagesBytes;
};

constexpr size_t kMaxCacheMiB = 65536;

// A budget in MiB: decimal digits only, at most kMaxCacheMiB; anything else keeps target.
void ApplyBudget(const std::vector<std::string>& lines, std::string_view key, size_t& target) {
  const std::string value = SettingValue(lines, key);
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  const size_t mib = std::stoul(value);
  if (mib <= kMaxCacheMiB) target = mib << 20;
}

void ApplyCacheBudgets(const CacheBudgets& budgets) {
  SetListingCacheBudget(budgets.listing);
  SetImageInfoCacheBudget(budgets.image_info);
  SetTemplateCacheBudget(budgets.templates);
  SetKeptPagesBudget(budgets.pages);
}

void LoadSettingsLocked(State& s, CacheBudgets& budgets) {
  std::string path = SettingsFilePath(s);
  s.settings_file_state = SettingsFileState(path);
  if (!FileExists(path)) {
    AddForcedLineLocked(s, "No setupfile present. Using defaults");
    return;
  }
  std::string text;
  try {
    text = ReadWholeFileOrThrow(path);
  } catch (const std::exception&) {
    AddForcedLineLocked(s, "Could not load setupfile");
    return;
  }
  std::vector<std::string> lines = SplitLines(text);
  ApplyBudget(lines, "listingcache", budgets.listing);
  ApplyBudget(lines, "infocache", budgets.image_info);
  ApplyBudget(lines, "templatecache", budgets.templates);
  ApplyBudget(lines, "pagecache", budgets.pages);
  ApplySetting(lines, "noimagepath", s.settings.no_image_path);
  std::string logging = SettingValue(lines, "logging");
  if (!logging.empty()) s.logging = LowerAscii(logging.substr(0, 1)) == "t";
  ApplySetting(lines, "getsource", s.settings.image_source);
  ApplySetting(lines, "getpattern", s.settings.image_pattern);
  ConverterSettings roots = ParseConverterSettings(text);
  if (roots.source_roots_given) s.settings.source_roots = std::move(roots.roots);
}

// Before the settings file is applied: the picture path and the roots start afresh;
// source and pattern keep their values when the file no longer names them.
void SetDefaultsLocked(State& s) {
  s.settings.no_image_path = "/images/nopic.png";
  s.settings.source_roots.reset();
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ResetLocked(State& s, CacheBudgets& budgets) {
  s.set_up = true;
  s.settings.module_directory = DirectoryOf(GetOwnModuleFileName());
  s.settings.default_template_path = s.settings.module_directory + "_templates\\lumopage.htm";
  SetDefaultsLocked(s);
  s.logging = false;
  s.log.Clear();
  AddForcedLineLocked(s, "First Touch.");
  AddForcedLineLocked(s, "Startdir is " + s.settings.module_directory);
  LoadSettingsLocked(s, budgets);
  s.next_check = std::chrono::steady_clock::now() + kSettingsCheckInterval;
}

void AddLine(std::string_view message) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  AddLineLocked(s, message);
}

// The viewer's log becomes the activity log as soon as the extension is loaded.
[[maybe_unused]] const bool kInstalled = (InstallActivityLog(&AddLine), true);

}  // namespace

void InitializeModuleState() {
  State& s = TheState();
  CacheBudgets budgets;
  {
    std::lock_guard lock(s.mutex);
    if (s.set_up) return;
    ResetLocked(s, budgets);
  }
  ApplyCacheBudgets(budgets);  // the caches have locks of their own
}

void ResetModuleState() {
  State& s = TheState();
  CacheBudgets budgets;
  {
    std::lock_guard lock(s.mutex);
    ResetLocked(s, budgets);
  }
  ApplyCacheBudgets(budgets);
}

void RefreshModuleSettings() {
  State& s = TheState();
  std::string path;
  {
    std::lock_guard lock(s.mutex);
    auto now = std::chrono::steady_clock::now();
    if (!s.set_up || now < s.next_check) return;
    s.next_check = now + kSettingsCheckInterval;
    path = SettingsFilePath(s);
  }
  // The file's state is looked up without the lock held, so requests never wait for the
  // check; only a changed file is read again, and that under the lock.
  std::string file_state = SettingsFileState(path);
  CacheBudgets budgets;
  {
    std::lock_guard lock(s.mutex);
    if (file_state == s.settings_file_state) return;
    SetDefaultsLocked(s);
    LoadSettingsLocked(s, budgets);
    AddForcedLineLocked(s, "Settings reloaded");
  }
  ApplyCacheBudgets(budgets);
}

ModuleSettings CurrentModuleSettings() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.settings;
}


void AddLogLine(std::string_view prefix, std::string_view text) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (!s.logging) return;
  std::string message(prefix);
  message += text;
  AddLineLocked(s, message);
}

void SetLogging(bool on) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.logging = on;
}

bool LoggingEnabled() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.logging;
}

void ClearLog() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.log.Clear();
}

std::string LogText() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.log.Text();
}

}  // namespace lumo::viewer
