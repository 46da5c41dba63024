#include "host/errors.h"

#include <cstring>

namespace lumo::host {

std::string ErrnoText(const std::string& what, int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return what + ": " + text;
}

}  // namespace lumo::host
