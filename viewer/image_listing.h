// The entries of the image list page: one page-less entry for a file that is not a
// ".tif", one entry per page for a ".tif", each as a script line and an option line.
// Each link ends in a security code for its file; the URL array text holds a NUL in each
// code's place (no other NUL can occur in it) and the file names the codes are for come
// in the same order. Built by one request on one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_enum.h"

namespace lumo::viewer {

class ImageListing {
 public:
  // stem: the converter's base address; folder: the path, ending in a separator, of the
  // folder the entries were enumerated in, which each file is read and linked through.
  ImageListing(std::string stem, std::string folder)
      : stem_(std::move(stem)), folder_(std::move(folder)) {}

  // Adds the entries of one enumerated file or directory ("." and ".." add nothing).
  // A ".tif" whose pages cannot be read adds one page-less entry; one the image library
  // reports no pages for adds none.
  void Add(const DirEntry& entry);

  const std::string& UrlArrayText() const { return url_array_; }
  const std::vector<std::string>& CodeNames() const { return code_names_; }
  const std::string& DropDownText() const { return drop_down_; }
  int EntryCount() const { return count_; }
  // False once a ".tif"'s pages could not be read: another attempt may read them.
  bool AllFactsRead() const { return all_facts_read_; }

 private:
  void AddPageless(const std::string& name, const std::string& path, const std::string& date);
  void AddTiffPages(const std::string& name, const std::string& path, const std::string& date);
  void AddUrlLine(const std::string& line, const std::string& name);
  // Appends the converter's link for a file (its path already escaped) and page part,
  // with a NUL in its code's place; the line's code name goes to code_names.
  void AppendLink(std::string& line, const std::string& escaped_path,
                  std::string_view page_part) const;

  std::string stem_, folder_;
  std::string url_array_, drop_down_;
  std::vector<std::string> code_names_;
  int count_ = 0;
  bool all_facts_read_ = true;
};

}  // namespace lumo::viewer
