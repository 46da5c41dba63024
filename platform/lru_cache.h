// A process-wide cache of immutable values under a byte budget, least recently used
// evicted first. Values are shared, never changed: a reader keeps what it found for as
// long as it needs, whatever happens to the cache meanwhile. Finding takes a shared lock
// only, so readers never wait for each other; putting and evicting take the exclusive
// lock briefly. A budget of 0 turns the cache off (it keeps nothing). Bytes reserved by
// work that will put values (SetReserved) count against the budget. The cache counts its
// look-ups and evictions in relaxed atomics, so counting takes no lock. Safe from any
// thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo {

// What a cache has done since it was made: look-ups that found a value and that did not,
// values evicted to make room (a lower budget or reserved bytes included; not values
// replaced or cleared), and the bytes charged for the values kept now.
struct CacheCounts {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t evictions = 0;
  std::size_t bytes = 0;
  bool operator==(const CacheCounts&) const = default;
};

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<>>
class LruCache {
 public:
  using ValuePtr = std::shared_ptr<const Value>;

  // The bytes each kept value is charged beyond what its owner reports: the map's node,
  // the shared control block and the key.
  static constexpr std::size_t kEntryOverhead = 128;

  explicit LruCache(std::size_t budget_bytes) : budget_(budget_bytes) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  bool Enabled() const { return budget_.load(std::memory_order_relaxed) != 0; }
  std::size_t Budget() const { return budget_.load(std::memory_order_relaxed); }

  // The value kept for the key, marked as just used; null when none is kept. Counted as a
  // hit or a miss.
  template <class K>
  ValuePtr Find(const K& key) const {
    ValuePtr found = Peek(key);
    CountLookup(found != nullptr);
    return found;
  }

  // As Find, uncounted: for an owner whose one look-up takes several finds and counts it
  // itself with CountLookup.
  template <class K>
  ValuePtr Peek(const K& key) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second.last_use.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1,
                              std::memory_order_relaxed);
    return it->second.value;
  }

  void CountLookup(bool hit) const {
    (hit ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
  }

  CacheCounts Counts() const {
    return {hits_.load(std::memory_order_relaxed), misses_.load(std::memory_order_relaxed),
            evictions_.load(std::memory_order_relaxed), BytesKept()};
  }

  // Keeps the value for the key (replacing an older one), charged bytes plus
  // kEntryOverhead, then evicts the least recently used values until the rest fits. A
  // value larger than the budget less the reserved bytes, or any value while the cache is
  // off, is not kept.
  void Put(Key key, ValuePtr value, std::size_t bytes) {
    bytes += kEntryOverhead;
    std::vector<ValuePtr> dropped;  // released after the lock: a listing can be large
    {
      std::unique_lock lock(mutex_);
      const std::size_t budget = RoomLocked();
      if (bytes > budget) return;
      auto [it, added] = map_.try_emplace(std::move(key));
      if (!added) {
        total_ -= it->second.bytes;
        dropped.push_back(std::move(it->second.value));
      }
      it->second.value = std::move(value);
      it->second.bytes = bytes;
      it->second.last_use.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
      total_ += bytes;
      if (total_ > budget) EvictLocked(budget - budget / 8, dropped);
    }
  }

  // A new budget; values beyond it are evicted at once, all of them for 0.
  void SetBudget(std::size_t budget_bytes) {
    std::vector<ValuePtr> dropped;
    {
      std::unique_lock lock(mutex_);
      budget_.store(budget_bytes, std::memory_order_relaxed);
      if (total_ > RoomLocked()) EvictLocked(RoomLocked(), dropped);
    }
  }

  // Bytes held outside the cache by work that will put values here: the values kept are
  // evicted until they fit beside them.
  void SetReserved(std::size_t bytes) {
    std::vector<ValuePtr> dropped;
    {
      std::unique_lock lock(mutex_);
      reserved_ = bytes;
      if (total_ > RoomLocked()) EvictLocked(RoomLocked(), dropped);
    }
  }

  void Clear() {
    std::unordered_map<Key, Slot, Hash, Equal> old;
    std::unique_lock lock(mutex_);
    old.swap(map_);
    total_ = 0;
  }

  // Bytes charged for the values kept now.
  std::size_t BytesKept() const {
    std::shared_lock lock(mutex_);
    return total_;
  }

 private:
  struct Slot {
    ValuePtr value;
    std::size_t bytes = 0;
    mutable std::atomic<std::uint64_t> last_use{0};
  };

  std::size_t RoomLocked() const {
    const std::size_t budget = Budget();
    return budget > reserved_ ? budget - reserved_ : 0;
  }

  // Drops the least recently used values until at most target bytes are kept: in one
  // sweep, so that a full cache pays for the ordering once per eighth of its budget.
  void EvictLocked(std::size_t target, std::vector<ValuePtr>& dropped) {
    std::vector<std::pair<std::uint64_t, typename decltype(map_)::iterator>> order;
    order.reserve(map_.size());
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      order.emplace_back(it->second.last_use.load(std::memory_order_relaxed), it);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [use, it] : order) {
      if (total_ <= target) break;
      total_ -= it->second.bytes;
      dropped.push_back(std::move(it->second.value));
      map_.erase(it);
      evictions_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  mutable std::shared_mutex mutex_;
  std::unordered_map<Key, Slot, Hash, Equal> map_;  // guarded by mutex_
  std::size_t total_ = 0;                           // guarded by mutex_
  std::size_t reserved_ = 0;                        // guarded by mutex_
  std::atomic<std::size_t> budget_;
  mutable std::atomic<std::uint64_t> clock_{0};
  mutable std::atomic<std::uint64_t> hits_{0};
  mutable std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> evictions_{0};
};

}  // namespace lumo
