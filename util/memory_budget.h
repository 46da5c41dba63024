// Bytes that work under way holds at once, under a limit. A reservation that does not fit
// waits until others hand theirs back, at most a given time; one larger than the limit
// itself never fits and is refused at once. Reservations are handed back by the
// MemoryHold that holds them. An observer, when set, hears the bytes held after every
// change (under the budget's lock, so that it sees the changes in order). Safe from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace lumo {

class MemoryBudget;

// Bytes reserved from a budget, handed back when the hold ends. Move-only.
class MemoryHold {
 public:
  MemoryHold() = default;
  MemoryHold(MemoryHold&& other) noexcept;
  MemoryHold& operator=(MemoryHold&& other) noexcept;
  ~MemoryHold() { Release(); }

  std::size_t bytes() const { return bytes_; }
  void Release();

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

enum class Reservation { kHeld, kTooLarge, kBusy };

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A new limit; bytes held already stay held, a raise wakes the waiting reservations.
  void SetLimit(std::size_t limit);
  std::size_t Limit() const;
  std::size_t Held() const;
  void SetObserver(std::function<void(std::size_t held)> observer);

  // Reserves bytes into hold (which must be empty): kHeld, kTooLarge when bytes exceed the
  // limit, kBusy when they did not fit by the deadline.
  Reservation Reserve(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                      MemoryHold& hold);

 private:
  friend class MemoryHold;
  void Return(std::size_t bytes);
  void NotifyLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t limit_;     // guarded by mutex_
  std::size_t held_ = 0;  // guarded by mutex_
  std::function<void(std::size_t)> observer_;  // guarded by mutex_
};

}  // namespace lumo
