// The --docroot handler: GET and HEAD of regular files below one directory. The path
// is the request path already decoded once and normalised; the file actually opened
// must lie inside the docroot after every symbolic link is resolved. A folder's address
// ("/docs/") answers its index.html, and the folder named without its final "/" is
// redirected there; no directory listings. Immutable after construction; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/response.h"

namespace lumo::host {

class StaticFiles {
 public:
  // Throws StartError when dir is not a directory that can be resolved.
  explicit StaticFiles(const std::string& dir);

  const std::string& root() const { return root_; }

  // The answer for one request: the file (response owns the open descriptor), 304 when
  // it has not changed since if_modified_since, 301 from a folder that holds an
  // index.html to its address with a final "/" (raw_query kept), 404 for anything else
  // that is not a regular file inside the docroot, 405 for other methods.
  Response Serve(std::string_view method, std::string_view path, std::string_view raw_query,
                 std::optional<std::string_view> if_modified_since) const;

 private:
  std::string root_;  // the real path, without a final "/"
};

// The content type for a file name, from a short table of extensions.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace lumo::host
