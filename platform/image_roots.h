// The image roots of the settings file "pixconv.inf": the converter serves files only
// inside them, and the list page, once "sourceroots" is given, lists only inside them.
// The file is the viewer's settings file (name=value lines, a key matched without regard
// to letter case before the line's first "=", the first matching line winning, an empty
// value counting as absent); two keys name roots, and "getpattern" the storage pattern:
//   getsource    one directory, the viewer's configured image source
//   sourceroots  further directories separated by ";" (blanks around each are dropped)
// Pure functions apart from the file read; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

struct ConverterSettings {
  // The configured image roots as disk paths ("\" turned into "/"), in the order
  // getsource, then sourceroots; empty entries dropped. Not yet resolved.
  std::vector<std::string> roots;
  bool source_roots_given = false;  // the file holds "sourceroots"
  // "getsource" and "getpattern" as written: where the manifest of an image id lists its
  // files, as the list page does.
  std::string source, pattern;
};

// The value of the first line whose text before its first "=" is key, letter case
// aside; empty when there is none.
std::string SettingValue(const std::vector<std::string>& lines, std::string_view key);

// The settings in the text of a settings file.
ConverterSettings ParseConverterSettings(std::string_view text);

// The path of the settings file: the directory of the converter's own file (see
// util/module_file.h) + "pixconv.inf".
std::string ConverterSettingsPath();

// The settings file's identity and content, re-read only when the file changes. One
// instance per module instance; not shared between threads.
class ConverterSettingsCache {
 public:
  // The current settings: no roots when the file is missing or unreadable.
  const ConverterSettings& Current();

 private:
  std::string path_;
  std::string identity_;  // device, inode, size, change and modification times; empty: none
  bool loaded_ = false;
  ConverterSettings settings_;
};

}  // namespace lumo
