// The entries of the image list page: one page-less entry for a file that is not a
// ".tif", one entry per page for a ".tif", each as a script line and an option line
// with a fresh security code in its link. Built by one request on one thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/dir_enum.h"

namespace lumo {

class ImageListing {
 public:
  // stem: the converter's base address; source and pattern: the effective image
  // source and pattern of the request.
  ImageListing(std::string stem, std::string source, std::string pattern)
      : stem_(std::move(stem)), source_(std::move(source)), pattern_(std::move(pattern)) {}

  // Adds the entries of one enumerated file or directory ("." and ".." add nothing).
  // A ".tif" whose pages cannot be read adds one page-less entry; one the image library
  // reports no pages for adds none.
  void Add(const DirEntry& entry);

  const std::string& UrlArrayText() const { return url_array_; }
  const std::string& DropDownText() const { return drop_down_; }
  int EntryCount() const { return count_; }

 private:
  void AddPageless(const std::string& name, const std::string& path, const std::string& date);
  void AddTiffPages(const std::string& name, const std::string& path, const std::string& date);
  // Appends the converter's link for a file (its path already escaped) and page part.
  void AppendLink(std::string& line, const std::string& name, const std::string& escaped_path,
                  std::string_view page_part) const;

  std::string stem_, source_, pattern_;
  std::string url_array_, drop_down_;
  int count_ = 0;
};

}  // namespace lumo
