#include "viewer/page_template.h"

#include <filesystem>

#include "frame/exception.h"
#include "platform/files.h"
#include "util/text.h"
#include "viewer/module_state.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// Whether path, resolved as far as it exists, lies inside folder.
bool LiesInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto [base_end, ignored] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return base_end == base.end() && resolved != base;
}

}  // namespace

std::string ReadPageTemplate(const std::string& template_path, const std::string& templates_folder) {
  fs::path folder(DiskPath(templates_folder));
  fs::path path(DiskPath(template_path));
  if (path.is_relative()) path = folder / path;
  if (!LiesInside(path, folder)) throw Exception("Template is outside the template folder");
  return JoinLinesWithCrLf(ReadWholeFile(path.string(), template_path));
}

std::string FillTemplate(std::string_view template_text, std::string_view url_array_text,
                         std::string_view drop_down_text, int entry_count) {
  const std::string count = std::to_string(entry_count);
  AddLogLine("URLArrayText was " + std::string(url_array_text));
  AddLogLine("URLCount was " + count);
  AddLogLine("DropDown was " + std::string(drop_down_text));
  std::string page = ReplaceAllIgnoreCase(template_text, "<#urlarray>", url_array_text);
  page = ReplaceAllIgnoreCase(page, "<#dropdown>", drop_down_text);
  return ReplaceAllIgnoreCase(page, "<#urlcount>", count);
}

std::string JoinLinesWithCrLf(std::string_view text) {
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  for (const std::string& line : SplitLines(text)) {
    joined += line;
    joined += "\r\n";
  }
  return joined;
}

}  // namespace lumo
