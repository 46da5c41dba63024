/*
 * A process-wide MemoryBudget for decodings, and ReserveRoom, which turns a budget's reservation
 * outcome into a DecodeRoom carrying an HTTP status and a reason for the log. The page cache
 * passes its own budget to ReserveRoom.
 */
#include "converter/pages/decode_memory.h"

#include <limits>

namespace lumo::converter {
namespace {

// Built on first use with the 1 GiB default; SetDecodeMemoryBudget changes its limit.
MemoryBudget& Decodings() {
  static MemoryBudget budget(kDefaultDecodeMemoryBytes);
  return budget;
}

// Rounds up to whole MiB: 1 byte gives "1 MiB", and 3 MiB plus 1 byte gives "4 MiB".
std::string MiB(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

Deadline DecodeDeadline() { return std::chrono::steady_clock::now() + kDecodeWait; }

void SetDecodeMemoryBudget(std::size_t bytes) { Decodings().SetLimit(bytes); }
std::size_t DecodeMemoryBudget() { return Decodings().Limit(); }
std::size_t DecodeMemoryInUse() { return Decodings().Held(); }

DecodeRoom ReserveRoom(MemoryBudget& budget, std::string_view what, std::uint64_t bytes,
                       Deadline deadline) {
  DecodeRoom room;
  // Saturates where size_t is narrower than 64 bits, so a huge request is refused as too large
  // instead of wrapping to a small size.
  const std::size_t wanted = bytes > std::numeric_limits<std::size_t>::max()
                                 ? std::numeric_limits<std::size_t>::max()
                                 : static_cast<std::size_t>(bytes);
  // Only kHeld leaves the status at 200.
  switch (budget.Reserve(wanted, deadline, room.hold)) {
    case Reservation::kHeld:
      break;
    case Reservation::kTooLarge:
      room.status = 413;
      room.reason = "decoding the page needs " + MiB(bytes) + ", more than the " +
                    std::string(what) + " of " + MiB(budget.Limit());
      break;
    case Reservation::kBusy:
      room.status = 503;
      room.reason = "no room for " + MiB(bytes) + " in the " + std::string(what) + " of " +
                    MiB(budget.Limit()) + " within " + std::to_string(kDecodeWait.count()) + " s";
      break;
  }
  return room;
}

DecodeRoom ReserveDecodeMemory(std::uint64_t bytes, Deadline deadline) {
  return ReserveRoom(Decodings(), "decoding memory", bytes, deadline);
}

}  // namespace lumo::converter
