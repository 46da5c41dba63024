// Where the platform looks for files and libraries: the host program's own file, the
// two fixed library folders that stand for the system directory and the Windows
// directory, and a file search over a list of directories. Paths may use "\" as
// separator; the disk sees them through DiskPath. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// The two fixed library folders, the only place they are named. They stand for the
// results of GetSystemDirectoryA and GetWindowsDirectoryA: folders an administrator
// may put shared libraries into. Neither ends in a separator.
inline constexpr std::string_view kSystemDirectory = "/usr/local/lib/lumoweb";
inline constexpr std::string_view kWindowsDirectory = "/usr/lib/lumoweb";

std::string GetSystemDirectory();
std::string GetWindowsDirectory();

// The full path of the running program's file (the host process's executable, not a
// library that calls this), from /proc/self/exe; empty when the system cannot tell.
std::string HostExecutableFileName();

// The directory of HostExecutableFileName, ending in "/"; empty when unknown.
std::string HostExecutableDirectory();

// The file search: first file_name unchanged (relative to the current directory unless
// it is absolute), then each directory of path_list (directories separated by ";",
// empty ones skipped) followed by file_name, with "\" put between the two when the
// directory ends in none of "\", "/", ":". Gives the first candidate that exists as a
// full path (with "/" separators), or empty text when none does.
std::string SearchPath(std::string_view path_list, std::string_view file_name);

}  // namespace lumo
