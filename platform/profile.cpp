/*
 * Sets a key in an INI-style profile file. WritePrivateProfileString opens the file without
 * following a symbolic link and takes an exclusive flock. It reads the whole text, rewrites it in
 * memory through SetProfileValue, and writes it back from offset 0, truncating the file to the new
 * length. Closing the descriptor releases the lock.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "util/text.h"

namespace lumo {
namespace {

// True for a "[name]" line, whose trimmed name then goes to *name.
bool SectionName(std::string_view line, std::string_view* name) {
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() != '[') return false;
  // An unclosed "[name" still counts as a section line, and its name is the rest of the line.
  size_t close = trimmed.find(']');
  *name = TrimBlanks(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

bool IsKeyLine(std::string_view line, std::string_view key) {
  size_t equals = line.find('=');
  return equals != std::string_view::npos && EqualsIgnoreAsciiCase(TrimBlanks(line.substr(0, equals)), key);
}

// The profile text with key set to value in section.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  std::vector<std::string> lines = SplitLines(text);
  std::string entry = std::string(TrimBlanks(key)) + "=" + std::string(value);
  bool in_section = false;
  size_t insert_at = std::string::npos;  // after the section's last non-empty line
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lines[i], &name)) {
      // The next header ends the search, so only the first matching section is changed; a later
      // section with the same name is never touched.
      if (in_section) break;
      in_section = EqualsIgnoreAsciiCase(name, TrimBlanks(section));
      if (in_section) insert_at = i + 1;
      continue;
    }
    if (!in_section) continue;
    if (IsKeyLine(lines[i], TrimBlanks(key))) {
      lines[i] = entry;
      insert_at = std::string::npos;
      break;
    }
    // Blank lines do not move the insertion point. For example, "[s]", "a=1", "", "[t]" receives
    // "b=2" at index 2, ahead of the blank line.
    if (!TrimBlanks(lines[i]).empty()) insert_at = i + 1;
  }
  // Entering the section sets insert_at, so npos together with in_section means a replacement.
  // When in_section is false, the section was absent and is appended at the end of the file.
  bool replaced = in_section && insert_at == std::string::npos;
  if (!replaced) {
    if (insert_at != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    } else {
      lines.push_back("[" + std::string(TrimBlanks(section)) + "]");
      lines.push_back(entry);
    }
  }
  std::string result;
  for (const std::string& line : lines) result += line + "\n";
  return result;
}

bool ReadAll(int fd, std::string* text) {
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread at an explicit offset reads from the file's start, whatever the descriptor's position.
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

}  // namespace

std::string ProfileDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored.
  std::string directory = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string ProfileFilePath(std::string_view file_name) {
  // A name holding either separator is taken as a path. Otherwise it goes into the profile folder:
  // "x.ini" with TMPDIR unset gives "/tmp/x.ini", and a root folder gives "/x.ini" rather than
  // "//x.ini".
  if (file_name.find_first_of("\\/") != std::string_view::npos) return DiskPath(file_name);
  std::string directory = ProfileDirectory();
  return (directory == "/" ? directory : directory + "/") + std::string(file_name);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view file_name) {
  if (file_name.empty() || TrimBlanks(section).empty() || TrimBlanks(key).empty()) return false;
  std::string path = ProfileFilePath(file_name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = false;
  int locked;
  // flock is retried only when a signal interrupts it. Any other failure leaves locked nonzero,
  // and the file is then neither read nor written.
  while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  std::string old_text;
  if (locked == 0 && ReadAll(fd, &old_text)) {
    std::string new_text = SetProfileValue(old_text, section, key, value);
    // The same entry written again (every start of the same host) leaves the file alone.
    ok = new_text == old_text || WriteAll(fd, new_text);
  }
  close(fd);  // also drops the lock
  return ok;
}

}  // namespace lumo
