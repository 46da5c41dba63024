// One picture request from its fields to its answer, apart from the web frame: field
// checks, the security code on port 443, confinement to the image roots, the file's
// kind, the page map, HTTP caching and the rendering. Safe from any thread: every call
// works on its own values and descriptors.
#pragma once

#include <cstdint>
#include <string>

#include "converter/access/request_access.h"
#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

// A file sent as it is may be at most this large.
inline constexpr std::uint64_t kMaxPassThroughBytes = 256ull << 20;

struct PictureRequest {
  std::string filename;  // the decoded "filename" field: a full path, "\" allowed
  std::string page;      // the "page" field; empty: page 0
  std::string width;     // the "width" field; empty: the page's own width
  std::string security;  // the "Security" field: on port 443 a code, or a grant instead
  bool original = false;  // "original=1": the stored file as it is, a TIFF too
  int port = 0;          // the server port; 443 requires a valid code
  std::string if_none_match;
  std::string if_modified_since;
};

// The answer to a GET or HEAD request for a picture; access decides on port 443.
PictureReply ServePicture(const PictureRequest& request, RequestAccess& access,
                          const Settings& settings);

}  // namespace lumo::converter
