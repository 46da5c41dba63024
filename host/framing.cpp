#include "host/framing.h"

#include "common/ascii.h"

namespace lumo::host {
namespace {

// A header name for the host's log line: control bytes as "?".
std::string ShownName(std::string_view name) {
  std::string shown(name.substr(0, 100));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

}  // namespace

std::optional<Refusal> FramingRefusal(const HeaderList& headers) {
  std::optional<std::string_view> length;
  std::optional<std::string_view> coding;      // trimmed, for the log line
  std::optional<std::string_view> raw_coding;  // as libmicrohttpd compares it
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(" \t") != std::string::npos) {
      return Refusal{400, "whitespace in the header name \"" + name + "\""};
    }
    // libmicrohttpd splits lines at LF only: a CR elsewhere is part of the line, where a
    // proxy in front may have taken it as a line end.
    if (name.find('\r') != std::string::npos || value.find('\r') != std::string::npos) {
      return Refusal{400, "a bare CR in the header \"" + ShownName(name) + "\""};
    }
    if (EqualsIgnoreAsciiCase(name, "Content-Length")) {
      if (length && *length != TrimBlanks(value)) {
        return Refusal{400, "Content-Length values differ"};
      }
      length = TrimBlanks(value);
    } else if (EqualsIgnoreAsciiCase(name, "Transfer-Encoding")) {
      if (coding) return Refusal{400, "more than one Transfer-Encoding"};
      raw_coding = value;
      coding = TrimBlanks(value);
    }
  }
  if (length && coding) return Refusal{400, "Content-Length together with Transfer-Encoding"};
  // libmicrohttpd drops the blanks before a value but keeps those after it, and reads the
  // body as chunked only for a value of exactly "chunked" (any letter case); otherwise it
  // would wait for the connection's end. Blanks after "chunked" make a malformed chunked
  // request, any other value an unsupported coding.
  if (raw_coding && !EqualsIgnoreAsciiCase(*raw_coding, "chunked")) {
    if (EqualsIgnoreAsciiCase(*coding, "chunked")) {
      return Refusal{400, "blanks after the transfer coding \"chunked\""};
    }
    return Refusal{501, "transfer coding \"" + std::string(*coding) + "\""};
  }
  return std::nullopt;
}

std::optional<Refusal> SizeRefusal(std::string_view target, const HeaderList& headers) {
  if (target.size() > kMaxTargetBytes) return Refusal{414, "request target over 32 KiB"};
  if (headers.size() > kMaxHeaderLines) return Refusal{431, "more than 200 header lines"};
  size_t bytes = 0;
  for (const auto& [name, value] : headers) bytes += name.size() + 2 + value.size() + 2;
  if (bytes > kMaxHeaderBytes) return Refusal{431, "headers over 32 KiB"};
  return std::nullopt;
}

}  // namespace lumo::host
