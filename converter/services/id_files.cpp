/*
 * Finds an image id's stored files by building its storage folder from the pattern and listing
 * "{id}*.*" there. When the exact folder yields nothing, it retries once under the folder name as
 * spelled on disk.
 */
#include "converter/services/id_files.h"

#include "util/text.h"

namespace lumo::converter {

StoredFileList StoredFiles(const std::string& id, const Settings& settings) {
  const std::string storage_path = BuildStoragePath(id, settings.pattern);
  // Drops the last id.size()+1 characters, as for a path ending in a separator and the id:
  // "a\b\x7" with id "x7" gives "a\b".
  const std::string storage_folder = storage_path.substr(0, storage_path.size() - id.size() - 1);
  StoredFileList list{settings.source + storage_folder + "\\", {}};
  list.files = FindMatchingEntries(list.folder + id + "*.*");
  // The case-differing retry runs only when source is a folder the storage folder is appended to,
  // not the start of a longer name.
  const bool whole_folder = settings.source.empty() || settings.source.ends_with('\\') ||
                            settings.source.ends_with('/');
  if (list.files.empty() && whole_folder && !storage_folder.empty()) {
    const std::string found = FolderNameOnDisk(settings.source, storage_folder);
    if (found != storage_folder) {
      list.folder = settings.source + found + "\\";
      list.files = FindMatchingEntries(list.folder + id + "*.*");
    }
  }
  std::erase_if(list.files, [](const DirEntry& entry) { return entry.is_directory; });
  return list;
}

std::optional<PictureReply> ImageIdRefusal(const std::string& id, const Settings& settings) {
  if (id.empty()) return FailureReply(404, "Not found: no image id.", "no image id");
  // An empty id is answered 404 before the safety checks; the storage path the pattern builds is
  // checked as well as the id itself.
  if (!IsSafeImageId(id) || HasParentSegment(BuildStoragePath(id, settings.pattern))) {
    return FailureReply(400, "Bad request: invalid image id.", "invalid image id");
  }
  return std::nullopt;
}

}  // namespace lumo::converter
