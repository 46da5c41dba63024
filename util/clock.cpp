/*
 * Reads the realtime and monotonic clocks in nanoseconds, unless a FakeClock has registered itself
 * by construction, in which case both reads come from it until its destructor clears the pointer.
 */
#include "util/clock.h"

#include <time.h>

namespace lumo {
namespace {

std::atomic<const FakeClock*> g_fake{nullptr};

std::int64_t Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Seconds scaled to nanoseconds plus the nanosecond part: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t WallClockNs() {
  const FakeClock* fake = g_fake.load(std::memory_order_acquire);
  return fake ? fake->wall_ns() : Read(CLOCK_REALTIME);
}

std::int64_t SteadyClockNs() {
  const FakeClock* fake = g_fake.load(std::memory_order_acquire);
  return fake ? fake->steady_ns() : Read(CLOCK_MONOTONIC);
}

FakeClock::FakeClock(std::int64_t wall_ns)
    : start_wall_ns_(wall_ns), start_steady_ns_(SteadyClockNs()) {
  g_fake.store(this, std::memory_order_release);
}

FakeClock::~FakeClock() { g_fake.store(nullptr, std::memory_order_release); }

}  // namespace lumo
