// The documents an administrator reads list every key of pixconv.inf: the settings
// table of README.md and the tagged paragraphs of lumoweb(7)'s SETTINGS section.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace lumo {
namespace {

std::string ReadSourceFile(const std::string& relative_path) {
  std::ifstream in(std::string(LUMO_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The part of text from the heading up to the next heading of its kind; empty without it.
std::string_view Section(std::string_view text, std::string_view heading, std::string_view next) {
  const size_t start = text.find(heading);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find(next, start + heading.size()) - start);
}

TEST(SettingsDocuments, DescribeEveryKey) {
  struct Document {
    const char* path;
    std::string_view heading, next;
    std::string (*entry)(std::string_view key);  // how the section lists a key
  };
  const Document kDocuments[] = {
      {"README.md", "\n### The settings file\n", "\n#",
       [](std::string_view key) { return "\n| `" + std::string(key) + "` | "; }},
      {"dist/lumoweb.7.in", "\n.SH SETTINGS\n", "\n.SH ",
       [](std::string_view key) { return "\n.TP\n.B " + std::string(key) + "\n"; }},
  };
  for (const Document& document : kDocuments) {
    const std::string text = ReadSourceFile(document.path);
    const std::string_view section = Section(text, document.heading, document.next);
    ASSERT_FALSE(section.empty()) << document.path << " has no section" << document.heading;
    for (const SettingKey& key : SettingKeys()) {
      EXPECT_NE(section.find(document.entry(key.name)), std::string_view::npos)
          << document.path << " does not describe " << key.name;
    }
  }
}

}  // namespace
}  // namespace lumo
