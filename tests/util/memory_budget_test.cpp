#include "util/memory_budget.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(MemoryBudget, HoldsWaitsRefusesAndHandsBack) {
  MemoryBudget budget(100);
  std::size_t observed = 0;
  budget.SetObserver([&observed](std::size_t held) { observed = held; });

  MemoryHold first, second, third;
  EXPECT_EQ(budget.Reserve(60, steady_clock::now(), first), Reservation::kHeld);
  EXPECT_EQ(observed, 60u);
  // Larger than the whole budget: refused at once, whatever is free.
  EXPECT_EQ(budget.Reserve(101, steady_clock::now() + milliseconds(500), third),
            Reservation::kTooLarge);
  // No room by the deadline.
  EXPECT_EQ(budget.Reserve(50, steady_clock::now() + milliseconds(20), second), Reservation::kBusy);
  EXPECT_EQ(third.bytes(), 0u);

  // Room made while it waits.
  std::thread release([&first] {
    std::this_thread::sleep_for(milliseconds(20));
    first.Release();
  });
  EXPECT_EQ(budget.Reserve(50, steady_clock::now() + milliseconds(5000), second), Reservation::kHeld);
  release.join();
  EXPECT_EQ(budget.Held(), 50u);
  {
    MemoryHold moved = std::move(second);
    EXPECT_EQ(budget.Held(), 50u);
  }
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_EQ(observed, 0u);
}

}  // namespace
}  // namespace lumo::testing
