// Profile files: INI text files of [section] lines and key=value lines, written the way
// WritePrivateProfileStringA writes them. A bare file name lives in the platform's
// profile folder, the system's temporary folder, so that neither a source tree nor a
// host's working directory receives the file. Safe from any thread and from several
// processes at once: each write holds an exclusive lock on the file.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// The folder for bare profile file names: TMPDIR when set to an absolute path, else
// "/tmp". No separator at the end.
std::string ProfileDirectory();

// Where the profile file file_name lives: ProfileDirectory()/file_name for a bare name,
// else the name itself (through DiskPath).
std::string ProfileFilePath(std::string_view file_name);

// Sets key to value in section of the profile file, creating the file, the section
// (at the end of the file) or the key (at the end of its section) when missing.
// Section and key names match without regard to ASCII letter case and to spaces
// around them; other lines stay as they are. Never follows a symbolic link at the
// file's place. Gives false when the file cannot be opened, locked, read or written.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view file_name);

}  // namespace lumo
