/*
 * Reads the settings file's name=value lines into Settings through the kKeys table. For each key,
 * the first line whose untrimmed name matches, letter case aside, is handed to that key's reader,
 * which decides what an unreadable value leaves. CheckSettingsFile reads the file and warns about
 * lines that parsing would skip or misread. It then runs each key's check on the parsed settings,
 * gathering notes, warnings and errors. The order of kKeys fixes the parse order, the check order
 * and the listed names.
 */
#include "settings/settings.h"

#include "platform/files.h"
#include "settings/secret_file.h"
#include "util/module_file.h"
#include "util/text.h"

namespace lumo {
namespace {

// A first line starting with these bytes has them in front of its name, so ValueOf never matches
// that line; LineProblem warns about it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// At most five digits; 65536 << 20 is 64 GiB.
constexpr std::size_t kMaxCacheMiB = 65536;
constexpr std::int64_t kMaxGrantLifetime = 30 * 24 * 3600;

// A budget in whole MiB: decimal digits only, at most kMaxCacheMiB; nothing otherwise.
std::optional<std::size_t> ReadBudget(std::string_view value) {
  // The length limit keeps stoul in range. An empty value would reach stoul and throw, but
  // ParseSettings passes only non-empty values.
  if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t mib = std::stoul(std::string(value));
  // For example, "512" gives 512 << 20 = 536870912 bytes; "70000" gives nullopt, which the key
  // readers store as the setting.
  return mib <= kMaxCacheMiB ? std::optional(mib << 20) : std::nullopt;
}

// A whole number from 1 to 1000000 into the field; the default otherwise.
template <std::size_t Settings::*field>
void ReadLimit(std::string_view value, Settings& settings) {
  // At most seven digits keeps the number below 10000000 before the range test; a value that fails
  // either test leaves the field as it was.
  if (value.size() > 7 || value.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::size_t limit = std::stoul(std::string(value));
  if (limit >= 1 && limit <= 1'000'000) settings.*field = limit;
}

// A whole number from low to high; nullopt otherwise.
std::optional<int> ReadNumber(std::string_view value, int low, int high) {
  // Seven digits are at most 9999999, so stoi stays within int range.
  if (value.empty() || value.size() > 7 ||
      value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const int number = std::stoi(std::string(value));
  if (number < low || number > high) return std::nullopt;
  return number;
}

void ReadDecodeWorkers(std::string_view value, Settings& settings) {
  // An unreadable or out-of-range value, such as "300", sets the field to nullopt instead of
  // keeping an earlier value.
  settings.decode_workers = ReadNumber(value, 0, 256);
}

void ReadDecodeTimeout(std::string_view value, Settings& settings) {
  // For example, "0" or "4000" gives 30 seconds and "45" gives 45.
  settings.decode_timeout_seconds = ReadNumber(value, 1, 3600).value_or(30);
}

// The items of a list separated by any of `separators`, blanks around each dropped.
std::vector<std::string> ReadList(std::string_view value, std::string_view separators) {
  std::vector<std::string> items;
  while (!value.empty()) {
    // For example, with separators ",;" the value " a, b;;c" gives a, b and c; empty items between
    // separators are dropped.
    const size_t separator = value.find_first_of(separators);
    const std::string_view item = TrimBlanks(value.substr(0, separator));
    if (!item.empty()) items.emplace_back(item);
    if (separator == std::string_view::npos) break;
    value.remove_prefix(separator + 1);
  }
  return items;
}

void ReadSourceRoots(std::string_view value, Settings& settings) {
  // Set even when every item is blank, so the flag tells that the key had a non-empty value, not
  // that any root was found.
  settings.source_roots_given = true;
  while (!value.empty()) {
    const size_t semicolon = value.find(';');
    const std::string_view root = TrimBlanks(value.substr(0, semicolon));
    // Each root goes through DiskPath and is appended after any roots already held.
    if (!root.empty()) settings.source_roots.push_back(DiskPath(root));
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
  }
}

Findings CheckSource(const Settings& settings) {
  const std::string& source = settings.source;
  // Without a source the only finding is this note; the folder checks are skipped.
  if (source.empty()) {
    return {{Severity::kNote, "getsource is not set: every request must name its folder with "
                              "\"src\""}};
  }
  Findings findings = CheckFolder("getsource", source);
  // For example, "/data/images" warns, while "/data/images/" and "D:\images\" do not;
  // CheckFolder's findings come first.
  if (source.back() != '/' && source.back() != '\\') {
    findings.push_back({Severity::kWarning, "getsource " + source + " does not end in \"/\": it "
                        "is put unchanged in front of every storage path, so file names are "
                        "looked for beside the folder, not in it"});
  }
  return findings;
}

// A pattern is "*" (one character of the id each) and literal folder text.
Findings CheckPattern(const Settings& settings) {
  const std::string& pattern = settings.pattern;
  // Returns at the first unusable character, so this loop yields at most one finding, and the ".."
  // test runs only when every character is usable.
  for (char c : pattern) {
    bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("*/\\-_. ").find(c) != std::string_view::npos;
    if (!usable) {
      return {{Severity::kWarning, "getpattern \"" + pattern + "\" holds \"" + std::string(1, c) +
               "\": a pattern is \"*\" for each character of the id it picks, and folder text"}};
    }
  }
  if (pattern.find("..") != std::string::npos) {
    return {{Severity::kWarning, "getpattern \"" + pattern + "\" holds \"..\": every request "
                                 "would be refused as an invalid id"}};
  }
  return {};
}

Findings CheckSourceRoots(const Settings& settings) {
  Findings findings;
  for (const std::string& root : settings.source_roots) {
    // Each root is checked by itself, and the findings keep the order of the roots.
    Findings more = CheckFolder("sourceroots folder", root);
    findings.insert(findings.end(), more.begin(), more.end());
  }
  return findings;
}

// An origin is a scheme, "://" and a host with its port, nothing after: a browser's
// Origin header never matches one with a path or a final "/".
Findings CheckCorsOrigins(const Settings& settings) {
  Findings findings;
  for (const std::string& origin : settings.cors_origins.value_or(std::vector<std::string>{})) {
    const size_t scheme = origin.find("://");
    if (origin != "*" && (scheme == std::string::npos || scheme == 0 ||
                          origin.find('/', scheme + 3) != std::string::npos)) {
      findings.push_back({Severity::kWarning, "corsorigins \"" + origin + "\" is not an origin "
                          "(scheme://host[:port], or *): no browser sends it"});
    }
  }
  return findings;
}

// The provider's address becomes an id in the manifests: an absolute http(s) address.
Findings CheckProviderUrl(const Settings& settings) {
  const std::string& url = settings.iiif_provider_url;
  if (url.empty() || url.starts_with("http://") || url.starts_with("https://")) return {};
  return {{Severity::kWarning, "iiifproviderurl \"" + url + "\" is not an http:// or https:// "
                               "address: IIIF viewers cannot follow it"}};
}

// Seconds from 0 to 30 days; the default otherwise.
void ReadGrantLifetime(std::string_view value, Settings& settings) {
  // The length limit keeps stoll well within range. A value that is not all digits, or is above
  // 2592000 seconds, leaves the default; 0 is accepted.
  if (value.size() > 7 || value.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::int64_t seconds = std::stoll(std::string(value));
  if (seconds <= kMaxGrantLifetime) settings.grant_lifetime = seconds;
}

// The secret must be the same on every instance and known to none but the service.
Findings CheckGrantSecretFile(const Settings& settings) {
  if (settings.grant_secret_file.empty()) return {};
  const std::string& path = settings.grant_secret_file;
  // The file itself is read here, so the finding reflects its content and mode at the time of the
  // call.
  const SecretFile secret = ReadSecretFile(path);
  // An unusable file is an error, the only severity that HasError counts.
  if (!secret.problem.empty()) {
    return {{Severity::kError, "grantsecretfile " + path + " " + secret.problem +
                               ": no grant is made or accepted until it can be used"}};
  }
  if (secret.others_may_read) {
    return {{Severity::kWarning, "grantsecretfile " + path + " may be read by other users: "
                                 "anyone who reads it can make grants (chmod 600, owned by the "
                                 "service user)"}};
  }
  return {};
}

Findings CheckDecodeMemory(const Settings& settings) {
  // Only a value read as 0 warns.
  if (settings.decode_memory_bytes != std::size_t{0}) return {};
  return {{Severity::kWarning, "decodememory=0 leaves no memory for decoding: every page and "
                               "picture is refused with 413"}};
}

// Each entry pairs a key name with its reader and an optional check. The logging reader looks only
// at the first character, so "true" or "T" enables logging and anything else disables it; readers
// can assume a non-empty value.
constexpr SettingKey kKeys[] = {
    {"noimagepath", [](std::string_view v, Settings& s) { s.no_image_path = v; }, nullptr},
    {"logging",
     [](std::string_view v, Settings& s) { s.logging = v.front() == 't' || v.front() == 'T'; },
     nullptr},
    {"getsource", [](std::string_view v, Settings& s) { s.source = v; }, CheckSource},
    {"getpattern", [](std::string_view v, Settings& s) { s.pattern = v; }, CheckPattern},
    {"sourceroots", ReadSourceRoots, CheckSourceRoots},
    {"listingcache", [](std::string_view v, Settings& s) { s.listing_cache_bytes = ReadBudget(v); },
     nullptr},
    {"infocache", [](std::string_view v, Settings& s) { s.info_cache_bytes = ReadBudget(v); },
     nullptr},
    {"templatecache",
     [](std::string_view v, Settings& s) { s.template_cache_bytes = ReadBudget(v); }, nullptr},
    {"pagecache", [](std::string_view v, Settings& s) { s.page_cache_bytes = ReadBudget(v); },
     nullptr},
    {"decodedpages", [](std::string_view v, Settings& s) { s.decoded_pages_bytes = ReadBudget(v); },
     nullptr},
    {"decodememory", [](std::string_view v, Settings& s) { s.decode_memory_bytes = ReadBudget(v); },
     CheckDecodeMemory},
    {"tilecache", [](std::string_view v, Settings& s) { s.tile_cache_bytes = ReadBudget(v); },
     nullptr},
    {"manifestlimit", ReadLimit<&Settings::manifest_limit>, nullptr},
    {"pdflimit", ReadLimit<&Settings::pdf_limit>, nullptr},
    {"decodeworkers", ReadDecodeWorkers, nullptr},
    {"decodetimeout", ReadDecodeTimeout, nullptr},
    {"alternates",
     [](std::string_view v, Settings& s) { s.alternate_hosts = ReadList(v, ",;"); }, nullptr},
    {"corsorigins", [](std::string_view v, Settings& s) { s.cors_origins = ReadList(v, ","); },
     CheckCorsOrigins},
    {"iiifprovider", [](std::string_view v, Settings& s) { s.iiif_provider = v; }, nullptr},
    {"iiifproviderurl", [](std::string_view v, Settings& s) { s.iiif_provider_url = v; },
     CheckProviderUrl},
    {"grantsecretfile", [](std::string_view v, Settings& s) { s.grant_secret_file = v; },
     CheckGrantSecretFile},
    {"grantlifetime", ReadGrantLifetime, nullptr},
};

const SettingKey* FindKey(std::string_view name) {
  // A linear search that ignores letter case; the first matching entry is returned.
  for (const SettingKey& key : kKeys) {
    if (EqualsIgnoreAsciiCase(name, key.name)) return &key;
  }
  return nullptr;
}

// The value of the first line whose text before its first "=" is key, letter case
// aside; empty when there is none.
std::string_view ValueOf(const std::vector<std::string>& lines, std::string_view key) {
  // When a key is repeated, the first line wins. Blanks around the name are not trimmed, so "
  // logging=true" does not match, and "key=" gives an empty value, which ParseSettings treats as
  // absent.
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos && EqualsIgnoreAsciiCase(line.substr(0, equals), key)) {
      return std::string_view(line).substr(equals + 1);
    }
  }
  return {};
}

std::string KnownKeys() {
  std::string known;
  for (const SettingKey& key : kKeys) known += (known.empty() ? "" : ", ") + std::string(key.name);
  return known;
}

// The warning for one line of the settings file, if it looks like a mistake.
std::optional<std::string> LineProblem(std::string_view line, size_t number) {
  const std::string where = "pixconv.inf line " + std::to_string(number) + ": ";
  if (number == 1 && line.starts_with(kByteOrderMark)) {
    return where + "begins with a byte order mark, which makes its key unknown (save the file "
                   "without one)";
  }
  const std::string trimmed(TrimBlanks(line));
  // Blank lines and lines whose first non-blank character is "#" or ";" are comments and are never
  // warned about.
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') return std::nullopt;
  // The name is cut from the untrimmed line, exactly as ValueOf cuts it, so any leading blanks
  // stay part of key.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return where + "\"" + trimmed + "\" is not a name=value line";
  const std::string_view key = line.substr(0, equals);
  const std::string bare(TrimBlanks(key));
  // For example, " logging = true" has a bare name different from its key and a blank after "=",
  // so it gets the spaces warning suggesting logging=true; ValueOf would not read that line at
  // all.
  if (bare != key || (equals + 1 < line.size() && line[equals + 1] == ' ')) {
    if (FindKey(bare)) {
      return where + "spaces around \"=\" in \"" + std::string(line) + "\": write " + bare + "=" +
             std::string(TrimBlanks(line.substr(equals + 1)));
    }
  }
  // Also reached for a blank-padded name that is not a known key; the warning shows the trimmed
  // name.
  if (!FindKey(key) && !FindKey(bare)) {
    return where + "unknown key \"" + bare + "\" (known: " + KnownKeys() + ")";
  }
  return std::nullopt;
}

void Append(Findings& findings, const Findings& more) {
  findings.insert(findings.end(), more.begin(), more.end());
}

}  // namespace

std::vector<std::string> ImageRoots(const Settings& settings) {
  std::vector<std::string> roots;
  const std::string_view source = TrimBlanks(settings.source);
  // The trimmed source comes first when it is set, then the source roots in their given order.
  if (!source.empty()) roots.push_back(DiskPath(source));
  roots.insert(roots.end(), settings.source_roots.begin(), settings.source_roots.end());
  return roots;
}

std::span<const SettingKey> SettingKeys() { return kKeys; }

Settings ParseSettings(std::string_view text) {
  const std::vector<std::string> lines = SplitLines(text);
  Settings settings;
  // Each key is searched across all lines, so line order matters only among duplicates, and the
  // readers run in table order.
  for (const SettingKey& key : kKeys) {
    const std::string_view value = ValueOf(lines, key.name);
    if (!value.empty()) key.read(value, settings);
  }
  return settings;
}

std::string SettingsFilePath() {
  // The settings file sits in the folder of the running module; a path with no "/" gives the bare
  // file name.
  const std::string own = DiskPath(GetOwnModuleFileName());
  const size_t slash = own.rfind('/');
  return (slash == std::string::npos ? std::string() : own.substr(0, slash + 1)) +
         std::string(kSettingsFileName);
}

Findings CheckSettingsFile(const std::string& path, Settings* settings) {
  Findings findings;
  std::string text;
  // A missing or unreadable file leaves the text empty, so no line warnings arise and the key
  // checks run on defaults, which adds CheckSource's note.
  if (!FileExists(path)) {
    findings.push_back({Severity::kNote, "no settings file " + DiskPath(path) + ": defaults apply"});
  } else {
    StatusOr<std::string> read = ReadTextFile(path);
    if (read.ok()) {
      text = std::move(*read);
    } else {
      findings.push_back({Severity::kError, "the settings file cannot be read: " +
                                                read.status().message()});
    }
  }
  const std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::optional<std::string> problem = LineProblem(lines[i], i + 1)) {
      findings.push_back({Severity::kWarning, *problem});
    }
  }
  // The whole text is parsed once more, and these same settings go to every check and to the
  // caller.
  const Settings parsed = ParseSettings(text);
  for (const SettingKey& key : kKeys) {
    if (key.check) Append(findings, key.check(parsed));
  }
  // The caller receives the settings even when the findings hold errors; settings may be null when
  // the caller wants only findings.
  if (settings) *settings = parsed;
  return findings;
}

bool HasError(const Findings& findings) {
  // True when any finding is an error; notes and warnings never count.
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::kError) return true;
  }
  return false;
}

}  // namespace lumo
