/*
 * Builds the host's own error pages and checks what an extension hands back for a response: its
 * status text, its header text, and the header names the host keeps for itself. ParseHeaderText
 * splits the text at CR LF and passes each line through ParseHeaderLine, and rejects the whole
 * text at the first bad line. FileDescriptor closes the body file it holds unless it was moved
 * from or released.
 */
#include "host/response.h"

#include <microhttpd.h>
#include <unistd.h>

#include <charconv>

#include "common/ascii.h"

namespace lumo::host {
namespace {

// Framing and connection headers, compared without regard to ASCII case.
constexpr std::string_view kHostOwned[] = {"Content-Length", "Transfer-Encoding", "Connection",
                                           "Keep-Alive"};

// The HTTP token characters: letters, digits and these punctuation marks.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<HeaderLine> ParseHeaderLine(std::string_view line) {
  // The name ends at the first ": "; a line without it, or with an empty name, fails.
  size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  HeaderLine header{std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))};
  for (char c : header.name) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  for (unsigned char c : BytesOf(header.value)) {
    // Tab is the one control character that a value may hold.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  }
  return header;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // On a self-move, the descriptor would otherwise be closed and its number then kept.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

Response ErrorPage(unsigned status) {
  // The same phrase as the status line that libmicrohttpd writes.
  std::string title = std::to_string(status) + " " + MHD_get_reason_phrase_for(status);
  Response response;
  response.status = status;
  response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  response.body =
      "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
  return response;
}

std::optional<unsigned> StatusCodeOf(std::string_view status_text) {
  size_t digits = 0;
  while (digits < status_text.size() && status_text[digits] >= '0' && status_text[digits] <= '9') {
    ++digits;
  }
  // Example: "404 Not Found" has 3 digits followed by a space, so it gives 404; "2000" has four
  // digits and fails.
  if (digits == 0 || digits > 3) return std::nullopt;
  if (digits < status_text.size() && status_text[digits] != ' ') return std::nullopt;
  unsigned code = 0;
  std::from_chars(status_text.data(), status_text.data() + digits, code);
  if (code < 200 || code > 599) return std::nullopt;
  return code;
}

std::optional<std::vector<HeaderLine>> ParseHeaderText(std::string_view text,
                                                       std::string* body_start) {
  std::vector<HeaderLine> headers;
  // Cleared first, so it stays empty when no empty line ends the headers.
  body_start->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // Without a further CR LF, the line runs to the end of the text.
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (line.empty()) {
      *body_start = std::string(text.substr(end + 2));
      break;
    }
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    std::optional<HeaderLine> header = ParseHeaderLine(line);
    if (!header) return std::nullopt;
    headers.push_back(std::move(*header));
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return headers;
}

bool IsHostOwnedHeader(std::string_view name) {
  for (std::string_view owned : kHostOwned) {
    if (EqualsIgnoreAsciiCase(name, owned)) return true;
  }
  return false;
}

}  // namespace lumo::host
