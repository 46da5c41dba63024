// The host's two failure kinds: a bad command line, and a start that cannot go on
// (a missing file, a socket that cannot listen, an extension that refuses to load).
// Both end the program with exit status 2; main prints the message.
#pragma once

#include <stdexcept>
#include <string>

namespace lumo::host {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "what: strerror(errno)"; the one place where errno becomes text.
std::string ErrnoText(const std::string& what, int error);

}  // namespace lumo::host
