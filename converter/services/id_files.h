// The stored files of an image id, found as the list page finds them: getsource and
// getpattern of the settings, the same name matching ("{id}*.*"), the same order, folders
// left out; and the checks an id passes first. Shared by the id's manifest and its PDF.
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "converter/services/reply.h"
#include "platform/dir_enum.h"
#include "settings/settings.h"

namespace lumo::converter {

// The stored files of the id, in the list page's order, and the folder they were found
// in (ending in "\\"): the storage folder, or, where no folder of its exact name exists,
// the first whose name differs only in ASCII letter case, as the list page finds it.
struct StoredFileList {
  std::string folder;
  std::vector<DirEntry> files;
};

StoredFileList StoredFiles(const std::string& id, const Settings& settings);

// The refusal of an id before anything is looked up: 404 for an empty one, 400 for one
// that is unsafe or leads out of its folder; nothing for an id that may be looked up.
std::optional<PictureReply> ImageIdRefusal(const std::string& id, const Settings& settings);

}  // namespace lumo::converter
