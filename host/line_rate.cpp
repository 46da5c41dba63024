/*
 * Admit tests and updates time and count under one lock, so racing threads agree.
 */
#include "host/line_rate.h"

namespace lumo::host {

std::optional<std::string> LineRate::Admit(std::string line,
                                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // written_ lets the very first line pass whatever now is.
  if (written_ && now - last_ < std::chrono::seconds(1)) {
    ++left_out_;
    return std::nullopt;
  }
  if (left_out_ > 0) line += " (" + std::to_string(left_out_) + " more like it left out)";
  written_ = true;
  last_ = now;
  left_out_ = 0;
  return line;
}

}  // namespace lumo::host
