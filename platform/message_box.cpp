/*
 * Builds the whole line first, then writes it to standard error, resuming after partial writes and
 * signal interruptions; any other failure, or a write of zero bytes, ends it silently.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumo {

void MessageBox(std::string_view text, std::string_view caption) {
  std::string line;
  if (!caption.empty()) line.append(caption).append(": ");
  line.append(text).append("\n");
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace lumo
