/*
 * Keeps a pair of relaxed atomic counters for each decode path, in a static array indexed by the
 * enum's value. TimedDecoding adds its elapsed time and one decoding when it is destroyed, and
 * DecodeCountOf reads both counters.
 */
#include "converter/pages/decode_counts.h"

#include <atomic>

namespace lumo::converter {
namespace {

struct Counters {
  std::atomic<std::uint64_t> decodings{0};
  std::atomic<std::uint64_t> nanoseconds{0};
};

Counters& Of(DecodePath path) {
  // Function-local static: built on first use, with thread-safe initialisation.
  static std::array<Counters, kDecodePaths.size()> counters;
  return counters[static_cast<std::size_t>(path)];
}

}  // namespace

std::string_view DecodePathName(DecodePath path) {
  // The order must follow DecodePath's.
  constexpr std::array<std::string_view, kDecodePaths.size()> kNames = {"page", "region",
                                                                          "picture"};
  return kNames[static_cast<std::size_t>(path)];
}

DecodeCount DecodeCountOf(DecodePath path) {
  const Counters& counters = Of(path);
  // The two loads are separate, so a count and a time read together may come from different
  // moments.
  return {counters.decodings.load(std::memory_order_relaxed),
          std::chrono::nanoseconds(counters.nanoseconds.load(std::memory_order_relaxed))};
}

TimedDecoding::TimedDecoding(DecodePath path)
    : path_(path), started_(std::chrono::steady_clock::now()) {}

TimedDecoding::~TimedDecoding() {
  // The steady clock is untouched by changes to the wall clock.
  const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - started_;
  Counters& counters = Of(path_);
  counters.nanoseconds.fetch_add(static_cast<std::uint64_t>(took.count()),
                                 std::memory_order_relaxed);
  counters.decodings.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lumo::converter
