// The clocks the system reads, in nanoseconds: the wall clock, which file systems stamp
// changes from, and a steady clock for intervals. A test may stand in a clock of its own
// (FakeClock) so that time-dependent rules are tested without sleeping. Safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumo {

std::int64_t WallClockNs();
std::int64_t SteadyClockNs();

// While one exists, both clocks stand still but for what the test advances them by: the
// wall clock from the time given, the steady clock from its reading when the fake clock
// was made. One at a time.
class FakeClock {
 public:
  // wall_ns: where the wall clock starts; by default, the real wall clock's time.
  explicit FakeClock(std::int64_t wall_ns = WallClockNs());
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Advance(std::int64_t ns) { elapsed_ns_ += ns; }
  std::int64_t wall_ns() const { return start_wall_ns_ + elapsed_ns_.load(); }
  std::int64_t steady_ns() const { return start_steady_ns_ + elapsed_ns_.load(); }

 private:
  const std::int64_t start_wall_ns_;
  const std::int64_t start_steady_ns_;
  std::atomic<std::int64_t> elapsed_ns_{0};
};

}  // namespace lumo
