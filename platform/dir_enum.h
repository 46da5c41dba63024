// Directory enumeration over a mask: the directory part of the mask names the directory,
// its last component is a wildcard pattern matched against each name there. Entries come
// sorted by name, ASCII letter case ignored. Nothing here raises; every function is safe
// from any thread, and an enumeration object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_pattern.h"
#include "platform/file_stamp.h"
#include "util/datetime.h"

namespace lumo {

struct DirEntry {
  std::string name;          // without the directory
  TDateTime last_write = 0;  // local time, whole seconds
  bool is_directory = false;
  FileStamp stamp;           // as examined for the time and kind
};

// Every entry of the mask's directory whose name matches the mask's last component
// (separators "\" or "/"; without one the directory is the current one), of every kind:
// files, directories, hidden names, "." and "..". Sorted with FileNameLess. Empty when
// nothing matches, the directory is missing or unreadable, or the pattern is empty.
// Only matching names are examined further (one stat each, on every call, so times and
// kinds are always current); a name that vanishes before it is examined is left out.
// While the listing cache is on (platform/listing_cache.h) the names come from the
// directory's kept listing; the entries are the same either way.
std::vector<DirEntry> FindMatchingEntries(std::string_view mask);

// The name under which the folder parent + name is found when ASCII letter case is
// ignored, as on a file system that keeps letter case but ignores it: name itself when
// parent + name is a directory (or a link to one); otherwise the first name of parent in
// FileNameLess order that equals name but for letter case and is a directory; name itself
// when none is. parent is empty (the current directory) or ends in a separator; name is
// one component.
std::string FolderNameOnDisk(std::string_view parent, std::string_view name);

// Find first / find next / close over FindMatchingEntries:
//   DirectoryEnumeration files;
//   for (bool more = files.First(mask); more; more = files.Next()) use(files.entry());
// The directory itself is read and closed inside First.
class DirectoryEnumeration {
 public:
  DirectoryEnumeration() = default;
  DirectoryEnumeration(const DirectoryEnumeration&) = delete;
  DirectoryEnumeration& operator=(const DirectoryEnumeration&) = delete;

  // Starts over with the mask; true with the first entry current when anything matches.
  bool First(std::string_view mask);
  // Moves to the next entry; false once none is left.
  bool Next();
  // The current entry; only after First or Next answered true.
  const DirEntry& entry() const { return entries_[index_]; }
  // Drops the entries; First may start again afterwards.
  void Close();

 private:
  std::vector<DirEntry> entries_;
  std::size_t index_ = 0;
};

}  // namespace lumo
