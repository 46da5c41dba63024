// The disk behind a narrow layer. The system writes paths with "\" separators; every
// function here turns "\" into "/" before the path touches the disk, and nothing else
// changes the texts. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "platform/file_stamp.h"

namespace lumo {

// The path as the disk sees it: every "\" turned into "/".
std::string DiskPath(std::string_view path);

// True when something (file or directory) exists at the path.
bool FileExists(std::string_view path);

// The whole content of a regular file, or the failure
// Cannot open file "PATH". REASON
// when the file cannot be opened or read (a directory cannot be read as a file).
// shown_path, when given, is the path the message names instead of path; stamp, when
// given, receives the stamp of the file read, taken before its first byte was read.
StatusOr<std::string> ReadTextFile(std::string_view path, std::string_view shown_path = {},
                                   FileStamp* stamp = nullptr);

// Splits text into lines: a line ends at CR LF, a lone CR or a lone LF; a NUL ends the
// text. A final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The system's text for an errno value, for instance "No such file or directory".
std::string SystemErrorText(int err);

}  // namespace lumo
