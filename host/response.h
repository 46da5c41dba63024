// What the host sends for one request, before it becomes a libmicrohttpd response:
// a status, header lines and a body held either as bytes or as an open file.
// A plain value owned by the request that produced it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::host {

// An open file descriptor, closed on destruction unless released. Move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct HeaderLine {
  std::string name;
  std::string value;
};

struct Response {
  unsigned status = 200;
  std::vector<HeaderLine> headers;
  std::string body;
  FileDescriptor file;  // when open, the body is file_size bytes of it from file_offset
  uint64_t file_offset = 0;
  uint64_t file_size = 0;
  std::string status_text;  // the extension's own status text, for the access log
};

// A short HTML page of the host's own for an error status, for instance 404 or 500.
Response ErrorPage(unsigned status);

// The status code that begins an extension's status text ("404 Not Found" gives 404):
// decimal digits followed by the end or a space, from 200 to 599. Nothing otherwise.
std::optional<unsigned> StatusCodeOf(std::string_view status_text);

// The header lines of an extension's header text: "Name: value" lines ending in
// CR LF, up to the first empty line or the end of the text. Nothing when a line holds
// a CR or LF of its own, lacks ": ", has a name that is not an HTTP token, or a value
// with a control character. body_start receives what follows the empty line.
std::optional<std::vector<HeaderLine>> ParseHeaderText(std::string_view text,
                                                       std::string* body_start);

// Headers that the host itself owns (framing and connection management); an
// extension's lines with these names are dropped.
bool IsHostOwnedHeader(std::string_view name);

}  // namespace lumo::host
