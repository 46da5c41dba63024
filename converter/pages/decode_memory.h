// The memory decodings may hold at once, process-wide (settings key "decodememory"). A
// decoding reserves what its plan says it will hold (converter/decode/render_plan.h)
// before it allocates anything: a plan larger than the whole budget is refused (413), and
// one that finds no room waits at most kDecodeWait for others to finish, then is turned
// away (503). The decoded-page cache reserves its own room the same way
// (converter/pages/page_cache.h). Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/memory_budget.h"

namespace lumo::converter {

inline constexpr std::size_t kDefaultDecodeMemoryBytes = std::size_t{1024} << 20;
inline constexpr std::chrono::seconds kDecodeWait{10};
// What a 503 of a busy budget asks the client to wait, in seconds.
inline constexpr int kRetryAfterSeconds = 10;

using Deadline = std::chrono::steady_clock::time_point;

// kDecodeWait from now.
Deadline DecodeDeadline();

void SetDecodeMemoryBudget(std::size_t bytes);
std::size_t DecodeMemoryBudget();
// The bytes the decodings under way hold now.
std::size_t DecodeMemoryInUse();

// A reservation, or why there is none: status 200 with the bytes held, or 413 or 503 with
// the reason for the log.
struct DecodeRoom {
  MemoryHold hold;
  int status = 200;
  std::string reason;
};

// Reserves bytes from budget by the deadline; `what` names the budget in the reason.
DecodeRoom ReserveRoom(MemoryBudget& budget, std::string_view what, std::uint64_t bytes,
                       Deadline deadline);

// Reserves bytes from the decoding budget.
DecodeRoom ReserveDecodeMemory(std::uint64_t bytes, Deadline deadline);

}  // namespace lumo::converter
