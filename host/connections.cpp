/*
 * Keeps every accepted connection in a list with a per-address count, both guarded by one mutex,
 * and runs a watchdog thread that every 200 ms shuts down the socket of any entry whose deadline
 * has passed. Open and Close pair up for each connection and take the lock. HeadArrived,
 * BodyArrived and AwaitHead only store into the entry's atomic deadline, so a connection thread
 * never waits for the watchdog's scan. The destructor sets stopping_ and wakes the watchdog, then
 * joins it.
 */
#include "host/connections.h"

#include <sys/socket.h>

namespace lumo::host {
namespace {

// How often the watchdog looks for connections past their deadline.
constexpr std::chrono::milliseconds kWatchInterval{200};

}  // namespace

// Members initialise in declaration order, so by the time Watch takes mutex_ the policy, mutex and
// list already exist.
ConnectionTable::ConnectionTable(ConnectionPolicy policy)
    : policy_(std::move(policy)), watchdog_([this] { Watch(); }) {}

ConnectionTable::~ConnectionTable() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the watchdog cannot test the predicate, miss the change and then sleep
    // a whole interval.
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined before the members are destroyed, so the watchdog never scans a destroyed list.
  watchdog_.join();
}

bool ConnectionTable::IsExempt(const IpAddress& address) const {
  for (const Network& network : policy_.exempt) {
    if (Contains(network, address)) return true;
  }
  return false;
}

bool ConnectionTable::MayAccept(const IpAddress& address) {
  if (IsExempt(address)) return true;
  std::lock_guard lock(mutex_);
  auto it = per_address_.find(address);
  // With the default limit of 64 and 64 open from one address, 64 < 64 fails and the next is
  // refused; a limit of 0 refuses every address that is not exempt.
  return it == per_address_.end() || it->second < policy_.max_per_address;
}

int64_t ConnectionTable::DeadlineAfter(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The deadline becomes a plain count of steady-clock nanoseconds so it fits the atomic; 0 is
  // kept to mean no deadline.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

ConnectionTable::Entry* ConnectionTable::Open(int fd, const IpAddress& address) {
  std::lock_guard lock(mutex_);
  entries_.emplace_front(fd, address, DeadlineAfter(policy_.head_timeout));
  // std::list iterators and addresses stay valid while other entries come and go, so the stored
  // iterator lets Close erase this entry directly.
  entries_.front().self = entries_.begin();
  ++per_address_[address];
  return &entries_.front();
}

void ConnectionTable::Close(Entry* entry) {
  std::lock_guard lock(mutex_);
  auto count = per_address_.find(entry->address);
  // The key is dropped at zero, so the map holds only addresses that still have connections.
  if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  entries_.erase(entry->self);
}

void ConnectionTable::HeadArrived(Entry* entry) {
  entry->deadline.store(DeadlineAfter(policy_.body_timeout), std::memory_order_relaxed);
}

void ConnectionTable::BodyArrived(Entry* entry) {
  entry->deadline.store(0, std::memory_order_relaxed);
}

void ConnectionTable::AwaitHead(Entry* entry) {
  entry->deadline.store(DeadlineAfter(policy_.head_timeout), std::memory_order_relaxed);
}

void ConnectionTable::Watch() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    for (Entry& entry : entries_) {
      int64_t deadline = entry.deadline.load(std::memory_order_relaxed);
      // The socket stays open until Close, which waits for this lock: fd cannot name
      // another connection here. A head that arrives at this moment wins the exchange.
      if (deadline != 0 && deadline <= now &&
          entry.deadline.compare_exchange_strong(deadline, 0, std::memory_order_relaxed)) {
        // shutdown, not close: the descriptor still belongs to the connection thread, and the
        // exchange to 0 makes this happen once per deadline.
        shutdown(entry.fd, SHUT_RDWR);
      }
    }
  }
}

}  // namespace lumo::host
