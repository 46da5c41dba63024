// Reading a whole file through one descriptor, opened close-on-exec. Safe from any
// thread. Shared by the host and the extensions.
#pragma once

#include <sys/stat.h>

#include <string>

namespace lumo {

// Reads the file at path into content (replacing what it held). Returns 0, or the errno
// value of the first failure: EISDIR for a folder, which cannot be read as a file.
// status, when given, receives the file's status, taken before its first byte was read.
int ReadWholeFile(const std::string& path, std::string& content, struct stat* status = nullptr);

}  // namespace lumo
