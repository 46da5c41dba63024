#include "host/static_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/ascii.h"
#include "common/http_date.h"
#include "host/errors.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

struct ContentType {
  std::string_view extension;  // lower case, with the dot
  std::string_view type;
};

constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "application/xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".webp", "image/webp"},
    {".pdf", "application/pdf"},
};

constexpr std::string_view kDefaultType = "application/octet-stream";

// Where an open descriptor really points, every link resolved.
std::optional<std::string> RealPathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t length = readlink(link, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

// What a name below the root leads to, opened, with its status; status 200, or 403 when
// it may not be read, 404 when it is missing or lies outside the root once every link is
// resolved.
struct Found {
  unsigned status = 200;
  FileDescriptor file;
  struct stat info {};
};

Found Find(const std::string& root, const std::string& name) {
  Found found;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  found.file = FileDescriptor(open((root + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (found.file.get() < 0) {
    found.status = errno == EACCES ? 403 : 404;
    return found;
  }
  // Resolve what was opened, not the name: a link swapped in between cannot lead out.
  std::optional<std::string> real = RealPathOf(found.file.get());
  if (!real || !real->starts_with(root + "/") || fstat(found.file.get(), &found.info) != 0) {
    found.status = 404;
  }
  return found;
}

// 301 to the folder's address, its final "/" added and the query kept.
Response FolderRedirect(std::string_view path, std::string_view raw_query) {
  Response response = ErrorPage(301);
  std::string location = EncodePath(std::string(path) + "/");
  if (!raw_query.empty()) location += "?" + EncodeControlBytes(raw_query);
  response.headers.push_back({"Location", std::move(location)});
  return response;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return kDefaultType;
  std::string extension = LowerAscii(base.substr(dot));
  for (const ContentType& entry : kContentTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return kDefaultType;
}

StaticFiles::StaticFiles(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) {
    throw StartError(ErrnoText("--docroot " + dir, errno));
  }
  struct stat info {};
  if (stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw StartError("--docroot " + dir + ": not a directory");
  }
  root_ = resolved;
  if (root_ == "/") root_.clear();  // every path then lies inside; "/" + path stays right
}

Response StaticFiles::Serve(std::string_view method, std::string_view path,
                            std::string_view raw_query,
                            std::optional<std::string_view> if_modified_since) const {
  if (method != "GET" && method != "HEAD") {
    Response response = ErrorPage(405);
    response.headers.push_back({"Allow", "GET, HEAD"});
    return response;
  }
  if (path.empty()) return ErrorPage(404);
  // A folder's address ("/", "/help/") answers its index.html; a folder never lists.
  const bool folder_address = path.back() == '/';
  const std::string name = std::string(path) + (folder_address ? "index.html" : "");
  Found found = Find(root_, name);
  if (found.status != 200) return ErrorPage(found.status);
  // A folder named without its final "/" is sent there when that address answers.
  if (!folder_address && S_ISDIR(found.info.st_mode)) {
    const Found index = Find(root_, name + "/index.html");
    if (index.status == 200 && S_ISREG(index.info.st_mode)) return FolderRedirect(path, raw_query);
  }
  if (!S_ISREG(found.info.st_mode)) return ErrorPage(404);

  Response response;
  response.headers.push_back({"Content-Type", std::string(ContentTypeFor(name))});
  response.headers.push_back({"Last-Modified", FormatHttpDate(found.info.st_mtime)});
  if (if_modified_since) {
    std::optional<std::time_t> since = ParseHttpDate(*if_modified_since);
    if (since && found.info.st_mtime <= *since) {
      response.status = 304;
      return response;
    }
  }
  response.file = std::move(found.file);
  response.file_size = static_cast<uint64_t>(found.info.st_size);
  return response;
}

}  // namespace lumo::host
