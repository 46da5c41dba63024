// Checks of a request head on top of libmicrohttpd's parser: its size, and framing that
// a proxy in front and this host could read differently (request smuggling), refused
// before any of the body is read. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A refused request head: the status to answer and why, for the host's own log line.
struct Refusal {
  unsigned status;
  std::string reason;
};

// What refuses a request head, or nothing when its framing is sound:
// 400 for a header name holding whitespace ("Content-Length : 5"), for a CR inside a
// header line, for Content-Length together with Transfer-Encoding, for Content-Length
// values that differ, for more than one Transfer-Encoding and for "chunked" with blanks
// after it; 501 for a transfer coding other than "chunked". The values are taken as
// libmicrohttpd hands them over: blanks before a value already dropped.
std::optional<Refusal> FramingRefusal(const HeaderList& headers);

// The documented limits of a request head; libmicrohttpd's own are somewhat higher.
inline constexpr size_t kMaxTargetBytes = 32 * 1024;
inline constexpr size_t kMaxHeaderBytes = 32 * 1024;  // "Name: value" CR LF, summed
inline constexpr size_t kMaxHeaderLines = 200;

// 414 for a request target over kMaxTargetBytes, 431 for headers over kMaxHeaderBytes
// or kMaxHeaderLines; nothing within the limits.
std::optional<Refusal> SizeRefusal(std::string_view target, const HeaderList& headers);

}  // namespace lumo::host
