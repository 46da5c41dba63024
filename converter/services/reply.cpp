/*
 * Builds every failure in one plain-text shape, "STATUS public text\n" with Cache-Control
 * no-store, keeping the internal reason apart from the body. JsonFailure rewrites that shape into
 * JSON; the other helpers map decoding statuses, file refusals and code refusals onto it and
 * produce log lines and outcome labels.
 */
#include "converter/services/reply.h"

#include <nlohmann/json.hpp>

#include "converter/decode/decoder_failure.h"
#include "converter/pages/decode_memory.h"
#include "converter/services/json_text.h"

namespace lumo::converter {

// The reason never reaches the body; it stays in reply.reason for logging.
PictureReply FailureReply(int status, std::string public_text, std::string reason) {
  PictureReply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=us-ascii";
  reply.body = std::to_string(status) + " " + public_text + "\n";
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.reason = std::move(reason);
  return reply;
}

PictureReply JsonFailure(PictureReply reply) {
  // Successes and anything not in the plain-text shape pass unchanged, so a second call leaves a
  // JSON failure as it is.
  if (reply.status < 400 || !reply.content_type.starts_with("text/plain")) return reply;
  // The text: "STATUS public text\n".
  std::string text = reply.body;
  const std::string prefix = std::to_string(reply.status) + " ";
  // "404 Not found.\n" becomes {"status":404,"error":"Not found."}.
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const nlohmann::ordered_json body = {{"status", reply.status}, {"error", text}};
  reply.content_type = "application/json";
  reply.body = JsonText(body) + "\n";
  return reply;
}

PictureReply DecodeFailureReply(int status, std::string reason) {
  // A lost decoder is answered as 500 with its own wording; only 503 gets a Retry-After header.
  if (status == 413) return FailureReply(413, "The page is too large.", std::move(reason));
  if (status == kDecoderLostStatus) {
    return FailureReply(500, "The page could not be decoded.", std::move(reason));
  }
  if (status != 503) return FailureReply(status, "The page cannot be decoded.", std::move(reason));
  PictureReply reply = FailureReply(503, "The server is busy: try again in a few seconds.",
                                    std::move(reason));
  reply.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
  return reply;
}

PictureReply RefusalReply(const FileRefusal& refusal) {
  // A refusal status of 404 reads "Not found.", any other "Forbidden.".
  return FailureReply(refusal.status, refusal.status == 404 ? "Not found." : "Forbidden.", refusal.reason);
}

std::string FailureLogLine(int status, const std::string& filename, const std::string& page,
                           const std::string& reason) {
  auto clean = [](const std::string& text) {
    std::string out = text;
    for (char& c : out) {
      // Control bytes, DEL and quotation marks become "?", so a field cannot break the quoted line
      // or start a new one.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') c = '?';
    }
    return out;
  };
  return "pixconv: " + std::to_string(status) + " \"" + clean(filename) + "\" page " +
         (page.empty() ? std::string("0") : clean(page)) + ": " + clean(reason);
}

// Statuses not listed, such as 500, give "failed".
std::string OutcomeOf(const PictureReply& reply, std::string_view success) {
  switch (reply.status) {
    case 200: return std::string(success);
    case 204: return "preflight";
    case 303: return "redirect";
    case 304: return "not-modified";
    case 400: return "bad-request";
    case 403: return "refused";
    case 404: return "not-found";
    case 405: return "method-not-allowed";
    case 413: return "too-large";
    case 415: return "unsupported";
    case 503: return "busy";
    default: return "failed";
  }
}

PictureReply CodeRefusal() {
  return FailureReply(403, "Forbidden: the security code is missing, expired or wrong.",
                      "the security code does not validate");
}

}  // namespace lumo::converter
