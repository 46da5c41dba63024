/*
 * Keeps a byte count under a limit, guarded by a mutex. Reserve waits on a condition variable
 * until the bytes fit or exceed the limit, then fills the caller's MemoryHold. The hold's Release
 * hands the bytes back through Return, which wakes the waiters. Moving a hold moves its obligation
 * and leaves the source empty, so each reservation is returned once.
 */
#include "util/memory_budget.h"

#include <utility>

namespace lumo {

MemoryHold::MemoryHold(MemoryHold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryHold& MemoryHold::operator=(MemoryHold&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryHold::Release() {
  if (budget_) budget_->Return(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

void MemoryBudget::SetLimit(std::size_t limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  // Notified after unlocking, so woken reservations can take the mutex at once.
  freed_.notify_all();
}

std::size_t MemoryBudget::Limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::size_t MemoryBudget::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void MemoryBudget::SetObserver(std::function<void(std::size_t held)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
  NotifyLocked();
}

Reservation MemoryBudget::Reserve(std::size_t bytes,
                                  std::chrono::steady_clock::time_point deadline,
                                  MemoryHold& hold) {
  std::unique_lock lock(mutex_);
  // Bytes over the limit end the wait at once, so they are reported as kTooLarge without waiting
  // for the deadline; with a limit of 100 and 60 held, 50 waits while 40 goes through.
  const auto fits = [this, bytes] { return bytes > limit_ || held_ + bytes <= limit_; };
  if (!freed_.wait_until(lock, deadline, fits)) return Reservation::kBusy;
  if (bytes > limit_) return Reservation::kTooLarge;
  held_ += bytes;
  NotifyLocked();
  hold.budget_ = this;
  hold.bytes_ = bytes;
  return Reservation::kHeld;
}

void MemoryBudget::Return(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    NotifyLocked();
  }
  freed_.notify_all();
}

void MemoryBudget::NotifyLocked() const {
  if (observer_) observer_(held_);
}

}  // namespace lumo
