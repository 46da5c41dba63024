// The kept list pages: the skeleton of each page answered lately (viewer/page_skeleton.h)
// with the template text it was filled from and the texts its answers log, keyed by
// everything else the page shows: the link stem, the folder the entries were listed in
// (which the links name), the template's path and folder, and each listed entry's name,
// kind and stamp (device, inode, size, mtime and ctime), which fix its date and its image
// facts. A request still lists the directory, stats the entries and reads the template
// (through their caches); when all of that matches a kept page, only fresh codes are made.
// Process-wide, under a byte budget (least recently used evicted first); safe from any
// thread, and readers never wait for each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dir_enum.h"
#include "viewer/listing_log.h"
#include "viewer/page_skeleton.h"

namespace lumo::viewer {

// Room for about nine hundred pages of a dozen entries.
inline constexpr std::size_t kDefaultKeptPagesBytes = 16u << 20;

// The byte budget of the kept pages; 0 turns the cache off and drops every page.
void SetKeptPagesBudget(std::size_t bytes);
std::size_t KeptPagesBudget();

struct KeptPage {
  std::shared_ptr<const std::string> template_text;  // as the template cache handed it out
  PageSkeleton skeleton;
  ListingLogTexts log_texts;  // what an answer from it logs
};

struct PageInputs {
  const std::string& stem;
  const std::string& listed_folder;
  const std::string& template_path;
  const std::string& templates_folder;
  const std::vector<DirEntry>& entries;
};

// The key of the page for these inputs under the current image facts generation.
std::string KeptPageKey(const PageInputs& inputs);

// The page kept for the key; null when none is.
std::shared_ptr<const KeptPage> FindKeptPage(const std::string& key);

// Keeps the page for the key, unless an entry changed within the timestamp granularity
// before read_start_ns (platform/file_stamp.h), when the page serves its request only.
void KeepPage(std::string key, std::shared_ptr<const KeptPage> page,
              const std::vector<DirEntry>& entries, std::int64_t read_start_ns);

}  // namespace lumo::viewer
