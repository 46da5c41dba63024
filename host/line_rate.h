// Lines about one kind of failure, at most one a second, so that no client can fill the
// journal with them: a line held back is counted, and the next line let through says how
// many were left out. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::host {

class LineRate {
 public:
  // line, with " (N more like it left out)" when lines were held back since the last one,
  // if a second has passed since that one; nothing otherwise.
  std::optional<std::string> Admit(std::string line, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;  // guards the three below
  bool written_ = false;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t left_out_ = 0;
};

}  // namespace lumo::host
