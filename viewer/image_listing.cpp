#include "viewer/image_listing.h"

#include "imagelib/image_info_cache.h"
#include "util/text.h"
#include "viewer/escape_url.h"

namespace lumo::viewer {
namespace {

// The name's extension from its last "." on, letter case kept.
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

void ImageListing::Add(const DirEntry& entry) {
  const std::string& name = entry.name;
  if (name == "." || name == "..") return;
  const std::string date = FormatDateTime("dd mmm yyyy hh:nn", entry.last_write);
  const std::string path = folder_ + name;
  if (Extension(name) != ".tif") {
    AddPageless(name, path, date);
    return;
  }
  try {
    AddTiffPages(name, path, date);
  } catch (...) {
    // The file is listed all the same, as one entry without pages.
    all_facts_read_ = false;
    AddPageless(name, path, date);
  }
}

void ImageListing::AppendLink(std::string& line, const std::string& escaped_path,
                              std::string_view page_part) const {
  line += stem_;
  line += "getImage?filename=";
  line += escaped_path;
  line += page_part;
  line += "&Security=";
  line += '\0';
}

// The room is made first, so that the line and its code name are added both or neither.
void ImageListing::AddUrlLine(const std::string& line, const std::string& name) {
  url_array_.reserve(url_array_.size() + line.size());
  code_names_.push_back(name);
  url_array_ += line;
}

// Each line is made whole before it is added, so that a failure never leaves half a line.
void ImageListing::AddPageless(const std::string& name, const std::string& path,
                               const std::string& date) {
  const std::string n = std::to_string(count_);
  std::string line = " URLArray[" + n + "] = \"";
  AppendLink(line, EscapeUrlText(path), "");
  line += "\"; ImageDataArray[";
  line += n;
  line += "] = \"\";\r\n";
  AddUrlLine(line, name);
  drop_down_ += "<option>" + HtmlEscape(name) + " (" + date + ")</option>\r\n";
  ++count_;
}

void ImageListing::AddTiffPages(const std::string& name, const std::string& path,
                                const std::string& date) {
  const StatusOr<ImageFacts> facts = CachedImageInfo(path, 0);
  if (!facts.ok()) {
    all_facts_read_ = false;
    return;
  }
  const int pages = facts->pages;
  if (pages <= 0) return;
  const std::string dimensions = std::to_string(facts->first) + "," + std::to_string(facts->second);
  const std::string escaped_path = EscapeUrlText(path);
  const std::string option_name = "<option>" + HtmlEscape(name);
  const std::string option_end = " (" + date + ")</option>\r\n";
  std::string line, option;
  for (int p = 0; p < pages; ++p) {
    const std::string n = std::to_string(count_);
    line.assign(" URLArray[").append(n).append("] = \"");
    AppendLink(line, escaped_path, "&page=" + std::to_string(p));
    line.append("\"; ImageDataArray[").append(n).append("] = \"").append(dimensions).append("\"\r\n");
    AddUrlLine(line, name);
    option = option_name;
    if (pages > 1) option.append(" [pg-").append(std::to_string(p + 1)).append("]");
    option += option_end;
    drop_down_ += option;
    ++count_;
  }
}

}  // namespace lumo::viewer
