// One picture request from its fields to its answer, apart from the web frame: field
// checks, the security code on port 443, confinement to the image roots, the file's
// kind, the page map, HTTP caching and the rendering. Safe from any thread: every call
// works on its own values and descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/image_roots.h"

namespace lumo {

// A file sent as it is may be at most this large.
inline constexpr std::uint64_t kMaxPassThroughBytes = 256ull << 20;

struct PictureRequest {
  std::string filename;  // the decoded "filename" field: a full path, "\" allowed
  std::string page;      // the "page" field; empty: page 0
  std::string width;     // the "width" field; empty: the page's own width
  std::string security;  // the "Security" field
  int port = 0;          // the server port; 443 requires a valid code
  std::string if_none_match;
  std::string if_modified_since;
};

struct PictureReply {
  int status = 200;
  std::string content_type;  // empty for 304
  std::string body;          // the picture, or a short text for a failure
  std::vector<std::pair<std::string, std::string>> headers;
  // For the log: why it failed (status 400 and above), or why a picture is partial
  // (damaged rows left white); empty otherwise.
  std::string reason;
};

// The answer to a GET or HEAD request for a picture.
PictureReply ServePicture(const PictureRequest& request, const ConverterSettings& settings);

// A failure answer: the status, a short text body naming the status and the public
// reason, and the reason for the log.
PictureReply FailureReply(int status, std::string public_text, std::string reason);

// The one line that reports a failure on standard error (no line end):
//   pixconv: STATUS "FILE" page PAGE: REASON
// with control characters and quotation marks in the file name and page replaced.
std::string FailureLogLine(int status, const std::string& filename, const std::string& page,
                           const std::string& reason);

}  // namespace lumo
