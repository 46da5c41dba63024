/*
 * Thin wrappers over the disk: each path has "\" turned into "/" first, a whole file is read into
 * a string along with its stamp, text is split into lines, and errno values become messages.
 */
#include "platform/files.h"

#include <sys/stat.h>

#include <cstring>

#include "common/whole_file.h"

namespace lumo {

std::string DiskPath(std::string_view path) {
  std::string disk(path);
  for (char& c : disk) {
    if (c == '\\') c = '/';
  }
  return disk;
}

bool FileExists(std::string_view path) {
  struct stat st {};
  return stat(DiskPath(path).c_str(), &st) == 0;
}

StatusOr<std::string> ReadTextFile(std::string_view path, std::string_view shown_path,
                                   FileStamp* stamp) {
  std::string content;
  struct stat st {};
  if (const int err = ReadWholeFile(DiskPath(path), content, &st); err != 0) {
    return Status::Error("Cannot open file \"" +
                         std::string(shown_path.empty() ? path : shown_path) + "\". " +
                         SystemErrorText(err));
  }
  if (stamp) *stamp = StampOf(st);
  return content;
}

std::vector<std::string> SplitLines(std::string_view text) {
  // Bytes from the first NUL on are dropped; with no NUL, find gives npos and substr keeps the
  // whole text.
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;  // a plain loop: find_first_of tests each byte against the set
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break, so "a\r\nb" gives "a" and "b"; a trailing break leaves start at
    // the end, so no empty line follows.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string SystemErrorText(int err) {
  char buffer[256];
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace lumo
