// The server variables an extension reads through GetServerVariable, each made when it
// is asked for from what the host knows of the request. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::host {

struct RequestFacts {
  std::string method;
  std::string protocol;   // "HTTP/1.1"
  std::string raw_query;  // without "?"
  std::string url;        // the mount path
  std::string path_info;
  std::string path_translated;
  std::string content_type;
  unsigned long long content_length = 0;
  std::string host;          // the validated Host, or the local address and port without one
  std::string server_name;   // Host without port, or the local address
  unsigned server_port = 0;  // the reported port, or the connection's local port
  bool secure = false;       // TLS listener, or reported port 443
  std::string local_addr;
  std::string remote_addr;
  unsigned remote_port = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
};

// The longest value an extension can be sure to read: extensions commonly read a
// variable into a 4096-byte buffer, its terminating zero included.
inline constexpr size_t kMaxVariableBytes = 4095;

// The variable of the upper-case name, nothing when there is none. Variables: the
// CGI-style names, HTTP_HOST (always, from facts.host), HTTP_ plus every other header
// name in capitals with "-" as "_" (repeated headers joined by ", "), and ALL_HTTP
// ("HTTP_NAME:value" lines ending in LF, in the order the names were first received).
// A header whose variable name would be HTTP_ followed by a name the host defines
// itself ("Url:" as HTTP_URL) or by HTTP_ again ("Http-Host:" as HTTP_HTTP_HOST) is
// left out: an extension that retries a failed read of NAME as HTTP_NAME must never
// reach a value the client chose.
std::optional<std::string> ServerVariable(const RequestFacts& facts, std::string_view name);

// "HTTP_" + the header name in capitals with "-" as "_".
std::string HeaderVariableName(const std::string& header);

}  // namespace lumo::host
