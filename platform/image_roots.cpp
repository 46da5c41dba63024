/*
 * Reads the settings file beside the converter's own file and picks the image roots and storage
 * pattern out of its name=value lines. It keeps the parsed result until the file's stat identity
 * changes: Current() stats the path on every call and re-reads only when the path or identity
 * differs from the last load.
 */
#include "platform/image_roots.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "util/module_file.h"
#include "util/text.h"

namespace lumo {
namespace {

void AddRoot(std::vector<std::string>& roots, std::string_view root) {
  root = TrimBlanks(root);
  if (!root.empty()) roots.push_back(DiskPath(root));
}

// A change to device, inode, size or either time gives a different string, so Current() reloads.
std::string FileIdentity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

}  // namespace

std::string SettingValue(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Only the text before the first "=" is the key: with "a=b=c" and key "a" the value is "b=c".
    if (EqualsIgnoreAsciiCase(std::string_view(line).substr(0, equals), key)) {
      return line.substr(equals + 1);
    }
  }
  return {};
}

ConverterSettings ParseConverterSettings(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  ConverterSettings settings;
  settings.source = SettingValue(lines, "getsource");
  settings.pattern = SettingValue(lines, "getpattern");
  // getsource goes in first, so it leads the roots; a blank value adds nothing.
  AddRoot(settings.roots, settings.source);
  std::string more = SettingValue(lines, "sourceroots");
  settings.source_roots_given = !more.empty();
  std::string_view rest = more;
  while (!rest.empty()) {
    size_t semicolon = rest.find(';');
    AddRoot(settings.roots, rest.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return settings;
}

std::string ConverterSettingsPath() {
  std::string own = DiskPath(GetOwnModuleFileName());
  size_t slash = own.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : own.substr(0, slash + 1);
  return directory + "pixconv.inf";
}

const ConverterSettings& ConverterSettingsCache::Current() {
  std::string path = ConverterSettingsPath();
  struct stat st {};
  std::string identity;
  if (stat(path.c_str(), &st) == 0) identity = FileIdentity(st);
  if (loaded_ && path == path_ && identity == identity_) return settings_;

  settings_ = {};
  // A missing file leaves the identity empty and the settings without roots; that empty identity
  // is stored, so the file appearing later counts as a change.
  if (!identity.empty()) {
    try {
      settings_ = ParseConverterSettings(ReadWholeFileOrThrow(path));
    } catch (const std::exception&) {
      // An unreadable file configures no root: nothing is served.
      identity.clear();
    }
  }
  path_ = std::move(path);
  identity_ = std::move(identity);
  loaded_ = true;
  return settings_;
}

}  // namespace lumo
