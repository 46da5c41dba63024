#include "viewer/module_state.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "imagelib/image_info_cache.h"
#include "platform/files.h"
#include "platform/listing_cache.h"
#include "platform/template_file_cache.h"
#include "settings/settings_watch.h"
#include "util/datetime.h"
#include "util/exception.h"
#include "util/module_file.h"
#include "util/text.h"
#include "viewer/kept_pages.h"

namespace lumo::viewer {
namespace {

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

// "dd mmm hh:nn:ss " of the local time of a second since the epoch, made anew only when
// the second changes: a page writes a dozen lines.
class LogStamp {
 public:
  const std::string& Of(std::time_t second) {
    if (second != second_) {
      second_ = second;
      text_ = FormatDateTime("dd mmm hh:nn:ss ", FromTimeT(second));
    }
    return text_;
  }

 private:
  std::time_t second_ = -1;
  std::string text_;
};

struct State {
  std::mutex mutex;  // guards everything below; only the settings watch's lock is taken inside
  bool set_up = false;
  ModuleSettings settings;
  bool logging = false;
  ActivityLog log;
  LogStamp stamp;
};

State& TheState() {
  static State state;
  return state;
}

// The settings file in force; it has a lock of its own, taken after the state's.
SettingsWatch& TheSettings() {
  static SettingsWatch watch("lumoweb");
  return watch;
}

// Whether a text of a log line is HTML-escaped already.
enum class TextKind { kPlain, kEscaped };

// Appends the message (prefix, then text) HTML-escaped, cut between characters (never
// inside a character reference) so that it takes at most limit bytes.
void AppendEscapedWithin(std::string& out, std::string_view prefix, std::string_view text,
                         TextKind kind, size_t limit) {
  const size_t start = out.size();
  // Every character takes at least one byte, so none past the limit can fit.
  AppendHtmlEscaped(out, prefix.substr(0, limit));
  const size_t left = limit - std::min(out.size() - start, limit);
  const bool whole = prefix.size() <= limit && text.size() <= left;
  text = text.substr(0, left);
  if (kind == TextKind::kEscaped) {
    out += text;
  } else {
    AppendHtmlEscaped(out, text);
  }
  if (whole && out.size() - start <= limit) return;
  // Every "&" of the escaped message opens a reference: a cut inside one moves before it.
  size_t cut = std::min(out.size(), start + limit);
  const size_t reference = out.rfind('&', cut - 1);
  if (reference != std::string::npos && reference >= start && out.find(';', reference) >= cut) {
    cut = reference;
  }
  out.resize(cut);
}

// Adds "<p>STAMP MESSAGE</p>" while logging is on, the message being prefix followed by
// text.
void AddLineLocked(State& s, std::string_view prefix, std::string_view text = {},
                   TextKind kind = TextKind::kPlain) {
  if (!s.logging) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string& stamp = s.stamp.Of(now.tv_sec);
  const size_t room = kMaxLogBytes - kParagraphOpen.size() - stamp.size() - kParagraphClose.size();
  // One allocation for the paragraph; no character past the room can fit.
  const size_t message = HtmlEscapedSize(prefix.substr(0, room)) +
                         (kind == TextKind::kEscaped ? std::min(text.size(), room)
                                                     : HtmlEscapedSize(text.substr(0, room)));
  std::string paragraph;
  paragraph.reserve(kParagraphOpen.size() + stamp.size() + std::min(message, room) +
                    kParagraphClose.size());
  paragraph += kParagraphOpen;
  paragraph += stamp;
  AppendEscapedWithin(paragraph, prefix, text, kind, room);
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

// The byte budgets of the caches.
struct CacheBudgets {
  size_t listing = kDefaultListingCacheBytes;
  size_t image_info = kDefaultImageInfoCacheBytes;
  size_t templates = kDefaultTemplateCacheBytes;
  size_t pages = kDefaultKeptPagesBytes;
};

void ApplyCacheBudgets(const CacheBudgets& budgets) {
  SetListingCacheBudget(budgets.listing);
  SetImageInfoCacheBudget(budgets.image_info);
  SetTemplateCacheBudget(budgets.templates);
  SetKeptPagesBudget(budgets.pages);
}

// Puts the settings in force into the state: the picture path, the roots and the
// budgets start from their defaults, the logging switch changes only when the file sets
// it, and source and pattern keep their values when the file no longer names them.
void ApplySettingsLocked(State& s, const Settings& settings, CacheBudgets& budgets) {
  budgets.listing = settings.listing_cache_bytes.value_or(kDefaultListingCacheBytes);
  budgets.image_info = settings.info_cache_bytes.value_or(kDefaultImageInfoCacheBytes);
  budgets.templates = settings.template_cache_bytes.value_or(kDefaultTemplateCacheBytes);
  budgets.pages = settings.page_cache_bytes.value_or(kDefaultKeptPagesBytes);
  s.settings.no_image_path = settings.no_image_path;
  if (settings.logging) s.logging = *settings.logging;
  if (!settings.source.empty()) s.settings.image_source = settings.source;
  if (!settings.pattern.empty()) s.settings.image_pattern = settings.pattern;
  s.settings.source_roots.reset();
  if (settings.source_roots_given) s.settings.source_roots = ImageRoots(settings);
  s.settings.alternate_hosts = settings.alternate_hosts;
}

void LoadSettingsLocked(State& s, CacheBudgets& budgets) {
  const SettingsLoad load = TheSettings().Load(SettingsFilePath());
  if (load == SettingsLoad::kMissing) AddForcedLineLocked(s, "No setupfile present. Using defaults");
  if (load == SettingsLoad::kUnreadable) AddForcedLineLocked(s, "Could not load setupfile");
  ApplySettingsLocked(s, *TheSettings().Current(), budgets);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ResetLocked(State& s, CacheBudgets& budgets) {
  s.set_up = true;
  s.settings.module_directory = DirectoryOf(GetOwnModuleFileName());
  s.settings.default_template_path = s.settings.module_directory + "_templates\\lumopage.htm";
  s.logging = false;
  s.log.Clear();
  AddForcedLineLocked(s, "First Touch.");
  AddForcedLineLocked(s, "Startdir is " + s.settings.module_directory);
  LoadSettingsLocked(s, budgets);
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
  // The watch looks at the file at most once a second, without the state's lock held,
  // so requests never wait for the look.
  if (!TheSettings().Refresh()) return;
  State& s = TheState();
  CacheBudgets budgets;
  {
    std::lock_guard lock(s.mutex);
    ApplySettingsLocked(s, *TheSettings().Current(), budgets);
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
  AddLineLocked(s, prefix, text);
}

void AddEscapedLogLine(std::string_view prefix, std::string_view escaped_text) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  AddLineLocked(s, prefix, escaped_text, TextKind::kEscaped);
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
