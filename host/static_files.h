// The --docroot handler: GET and HEAD of regular files below one directory. The path
// is the request path already decoded once and normalised; the file actually opened
// must lie inside the docroot after every symbolic link is resolved. No directory
// listings. Immutable after construction; safe from any thread.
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
  // it has not changed since if_modified_since, 404 for anything that is not a regular
  // file inside the docroot, 405 for other methods.
  Response Serve(std::string_view method, std::string_view path,
                 std::optional<std::string_view> if_modified_since) const;

 private:
  std::string root_;  // the real path, without a final "/"
};

// The content type for a file name, from a short table of extensions.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace lumo::host
