#include "viewer/page_template.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "platform/template_file_cache.h"
#include "util/exception.h"
#include "util/text.h"

namespace lumo::viewer {
namespace {

namespace fs = std::filesystem;

// The path with every symbolic link, "." and ".." resolved, as far as it exists. For an
// existing path the kernel names what it opened: three system calls, where resolving
// one component at a time takes one or two per component.
fs::path Resolved(const fs::path& path, std::error_code& ec) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    close(fd);
    if (n > 0 && n < static_cast<ssize_t>(sizeof target) && target[0] == '/') {
      return fs::path(std::string(target, static_cast<size_t>(n)));
    }
  }
  return fs::weakly_canonical(path, ec);
}

// Whether path, resolved as far as it exists, lies inside folder.
bool LiesInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = Resolved(path, ec);
  fs::path base = Resolved(folder, ec);
  if (ec) return false;
  auto [base_end, ignored] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  return base_end == base.end() && resolved != base;
}

// The stamp of what path names when, written as folder + "/" + rest, it opens beneath the
// folder (the kernel refuses any "..", link or mount crossing that leads out) as something
// other than a directory: then it lies inside the folder, and no path is resolved to
// text. Nothing when that does not settle it (a path written otherwise, a way out, a
// missing file, a kernel without openat2): LiesInside decides.
std::optional<FileStamp> StampBeneath(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') {
    return std::nullopt;
  }
  const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dir, path.c_str() + folder.size() + 1, &how, sizeof how);
  close(dir);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  const bool found = fstat(static_cast<int>(fd), &st) == 0 && !S_ISDIR(st.st_mode);
  close(static_cast<int>(fd));
  if (!found) return std::nullopt;
  return StampOf(st);
}

}  // namespace

KeptFileText ReadPageTemplate(const std::string& template_path, const std::string& templates_folder) {
  fs::path folder(DiskPath(templates_folder));
  fs::path path(DiskPath(template_path));
  if (path.is_relative()) path = folder / path;
  const std::optional<FileStamp> stamp = StampBeneath(path.string(), folder.string());
  if (!stamp && !LiesInside(path, folder)) throw Exception("Template is outside the template folder");
  StatusOr<KeptFileText> text =
      ReadWholeFileKept(path.string(), template_path, JoinLinesWithCrLf, stamp ? &*stamp : nullptr);
  if (!text.ok()) throw Exception(text.status().message());  // for the frame's error page
  return std::move(*text);
}

std::string FillTemplate(std::string_view template_text, std::string_view url_array_text,
                         std::string_view drop_down_text, int entry_count) {
  const std::string count = std::to_string(entry_count);
  std::string page = ReplaceAllIgnoreCase(template_text, "<#urlarray>", url_array_text);
  page = ReplaceAllIgnoreCase(page, "<#dropdown>", drop_down_text);
  return ReplaceAllIgnoreCase(page, "<#urlcount>", count);
}

bool HasCrLfLineBreaks(std::string_view text) {
  if (!text.empty() && !text.ends_with("\r\n")) return false;
  for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 == text.size() || text[cr + 1] != '\n') return false;
  }
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    if (lf == 0 || text[lf - 1] != '\r') return false;
  }
  return true;
}

bool IsJoinedWithCrLf(std::string_view text) {
  return text.find('\0') == std::string_view::npos && HasCrLfLineBreaks(text);
}

std::string JoinLinesWithCrLf(std::string_view text) {
  return JoinLineBreaksWithCrLf(text.substr(0, text.find('\0')));
}

std::string JoinLineBreaksWithCrLf(std::string_view text) {
  if (HasCrLfLineBreaks(text)) return std::string(text);  // the usual page: nothing to do
  // SplitLines followed by a join, without a string per line: the next CR and the next
  // LF are each found with one fast search and kept until passed.
  std::string joined;
  joined.reserve(text.size() + text.size() / 16 + 2);
  size_t next_cr = text.find('\r'), next_lf = text.find('\n');
  for (size_t start = 0; start < text.size();) {
    if (next_cr < start) next_cr = text.find('\r', start);
    if (next_lf < start) next_lf = text.find('\n', start);
    const size_t end = std::min(next_cr, next_lf);  // npos when the last line has no break
    joined.append(text.substr(start, end - start));
    joined += "\r\n";
    if (end == std::string_view::npos) break;
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return joined;
}

}  // namespace lumo::viewer
