// What a request of the converter answers, apart from the web frame: status, media
// type, body, headers and, for the log, the reason of a failure; and the one line that
// reports it on standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/decode/stored_file.h"

namespace lumo::converter {

struct PictureReply {
  int status = 200;
  std::string content_type;  // empty for 304
  std::string body;          // the picture, or a short text for a failure
  // Instead of body, for an answer too large to hold: an open file whose first
  // body_file_bytes bytes are the body, read as the answer is sent.
  std::shared_ptr<const Descriptor> body_file;
  std::uint64_t body_file_bytes = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // For the log: why it failed (status 400 and above), or why a picture is partial
  // (damaged rows left white); empty otherwise.
  std::string reason;
};

// A failure answer: the status, a short text body naming the status and the public
// reason, and the reason for the log.
PictureReply FailureReply(int status, std::string public_text, std::string reason);

// The failure as the JSON documents answer it: an application/json body
// {"status":N,"error":"the public text"} instead of the text. Any other answer is
// returned as it is.
PictureReply JsonFailure(PictureReply reply);

// The answer to a page that was not decoded: 413 "The page is too large." (over a limit
// or a memory budget), 503 "The server is busy." with Retry-After (no room in a memory
// budget in time, or no decode worker free), kDecoderLostStatus 500 "The page could not
// be decoded." (the decode worker was lost, converter/decode/decoder_failure.h), any
// other status "The page cannot be decoded.".
PictureReply DecodeFailureReply(int status, std::string reason);

// The answer to a stored file that is not served: "Not found." for 404, "Forbidden." for 403.
PictureReply RefusalReply(const FileRefusal& refusal);

// The one line that reports a failure on standard error (no line end):
//   pixconv: STATUS "FILE" page PAGE: REASON
// with control characters and quotation marks in the file name and page replaced.
std::string FailureLogLine(int status, const std::string& filename, const std::string& page,
                           const std::string& reason);

// The outcome word of an answer for the server's log and counters: success for 200,
// else what the status says ("not-modified", "refused", "too-large", "busy", …).
std::string OutcomeOf(const PictureReply& reply, std::string_view success);

// The 403 answer to a request on port 443 that carries neither a valid security code nor
// a grant for what it asks (converter/access/request_access.h).
PictureReply CodeRefusal();

}  // namespace lumo::converter
