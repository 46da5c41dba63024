// The settings file "pixconv.inf" in the folder of each extension's library, which both
// extensions read: name=value lines, a key matched without regard to letter case before
// the line's first "=" (blanks around the key make it unknown), the first matching line
// winning, an empty value counting as absent; lines beginning with "#" or ";" are
// comments. SettingKeys() holds every key once, with how its value is read and checked.
// Pure functions apart from reading the file; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installation_check.h"

namespace lumo {

inline constexpr std::string_view kSettingsFileName = "pixconv.inf";

struct Settings {
  std::string no_image_path = "/images/nopic.png";  // noimagepath: when nothing is stored
  std::optional<bool> logging;  // logging: on when the value begins with "t", any case
  std::string source;           // getsource: the image store, as written
  std::string pattern;          // getpattern: the storage pattern, as written
  // sourceroots: further image roots, separated by ";", blanks around each dropped, as
  // disk paths ("\" turned into "/"), not yet resolved.
  std::vector<std::string> source_roots;
  bool source_roots_given = false;  // sourceroots is set
  // listingcache, infocache, templatecache, pagecache: cache budgets in bytes, given in
  // whole MiB from 0 ("0" turns the cache off) to 65536; unset when absent or not such
  // a number.
  std::optional<std::size_t> listing_cache_bytes, info_cache_bytes, template_cache_bytes,
      page_cache_bytes;
  // decodedpages: the converter's cache of decoded pages for the image service,
  // decodememory: what the converter's decodings may hold at once (0 refuses every
  // decoding), and tilecache: the image service's cache of encoded images; read like the
  // budgets above.
  std::optional<std::size_t> decoded_pages_bytes, decode_memory_bytes, tile_cache_bytes;
  // manifestlimit: the most files an id's manifest lists (1 to 1000000); more answer 413.
  std::size_t manifest_limit = 1000;
  // pdflimit: the most pages an id's PDF holds (1 to 1000000); more answer 413.
  std::size_t pdf_limit = 500;
  // decodeworkers: the converter's decode worker processes (0 to 256; 0 decodes in the
  // host's own process); unset: one a processor core.
  std::optional<int> decode_workers;
  // decodetimeout: seconds one job of a decode worker may take before the worker is
  // killed (1 to 3600).
  int decode_timeout_seconds = 30;
  // corsorigins: the origins ("https://viewer.example") whose web pages may read the
  // image service and the manifests, separated by ","; "*" for any. Unset: none.
  std::optional<std::vector<std::string>> cors_origins;
  // iiifprovider: the institution the IIIF manifests name as their provider; unset: none.
  std::string iiif_provider;
  // iiifproviderurl: the provider's web address (the provider's id and homepage); unset:
  // the server's own origin is its id.
  std::string iiif_provider_url;
  // alternates: the hosts the list page may send a browser to through its "alt" fields,
  // separated by "," or ";"; unset: any.
  std::optional<std::vector<std::string>> alternate_hosts;
  // grantsecretfile: the file holding the secret that signs the converter's grants (32 to
  // 4096 bytes, readable by the service user alone); unset: a random secret made at start.
  std::string grant_secret_file;
  // grantlifetime: how long a grant lasts, in seconds (0 to 2592000; 0 turns grants off).
  std::int64_t grant_lifetime = 8 * 3600;
};

// The image roots: getsource, then sourceroots, as disk paths, not yet resolved. The
// converter serves only inside them; the list page confines "src" to them once
// sourceroots is set.
std::vector<std::string> ImageRoots(const Settings& settings);

struct SettingKey {
  std::string_view name;
  void (*read)(std::string_view value, Settings& settings);  // a value that is not empty
  Findings (*check)(const Settings& settings);               // null: nothing to check
};

// Every key, in the order their checks report.
std::span<const SettingKey> SettingKeys();

// What the text of a settings file sets; absent keys keep Settings' defaults.
Settings ParseSettings(std::string_view text);

// The path of the settings file: the folder of the calling extension's own library
// (util/module_file.h) and kSettingsFileName.
std::string SettingsFilePath();

// The settings file at path for its administrator: none (a note: defaults apply), not
// readable (an error), lines that look like mistakes (warnings: a byte order mark, blanks
// around "=", an unknown key, a line without "="), then each key's check of its value
// (of the defaults when the file is missing or cannot be read). settings, when given,
// receives what the file sets.
Findings CheckSettingsFile(const std::string& path, Settings* settings = nullptr);

// Whether the findings hold an error.
bool HasError(const Findings& findings);

}  // namespace lumo
