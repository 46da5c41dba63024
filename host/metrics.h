// The host's metrics for --metrics, written in the Prometheus text exposition format
// (version 0.0.4). Every counter and gauge is a relaxed atomic: the request path takes
// no lock for them, and a scrape reads them without stopping anything. The mounts are
// fixed at start; answers that no extension gave (static files, the host's own pages
// and refusals) count under mount "-". Safe from every thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::host {

class Metrics {
  struct PerMount;

 public:
  static constexpr size_t kNoMount = static_cast<size_t>(-1);

  explicit Metrics(std::vector<std::string> mounts);

  // One answer sent: its status (100 to 599) and the body bytes it carries.
  void CountAnswer(size_t mount, unsigned status, uint64_t body_bytes);
  // One extension call: how long it took and whether it reported failure.
  void CountCall(size_t mount, std::chrono::nanoseconds duration, bool failed);
  // One extension call's outcome word ("" for none); a mount counts at most
  // kMaxOutcomes words, the rest as "other".
  void CountOutcome(size_t mount, const std::string& outcome);
  static constexpr size_t kMaxOutcomes = 64;
  void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

  class Waiting;

  // A request of one mount inside its extension, holding its places, while this lives.
  class InUse {
   public:
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    ~InUse();

   private:
    friend class Waiting;
    explicit InUse(PerMount& counters);
    PerMount& counters_;
  };

  // A request of one mount waiting for its places inside the extension (its client's,
  // its mount's, one of --threads) while this lives, unless it entered.
  class Waiting {
   public:
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting();
    // It holds all its places now: in use while the InUse lives, waiting no more. Once.
    [[nodiscard]] InUse Enter();

   private:
    friend class Metrics;
    explicit Waiting(PerMount& counters);
    PerMount& counters_;
    bool entered_ = false;
  };

  [[nodiscard]] Waiting Waits(size_t mount);

  // The exposition, with the requests in flight as the host counts them and the
  // process_* families read now.
  std::string Exposition(unsigned in_flight) const;

 private:
  // Upper bounds of the call duration histogram, in seconds; +Inf follows.
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   10};
  static constexpr unsigned kFirstStatus = 100;
  static constexpr unsigned kLastStatus = 599;
  using Counter = std::atomic<uint64_t>;
  using Gauge = std::atomic<int64_t>;

  struct PerMount {
    std::array<Counter, kLastStatus - kFirstStatus + 1> answers{};  // by status
    std::array<Counter, kBuckets.size() + 1> calls{};  // per bucket, not cumulative
    Counter call_nanoseconds{0};
    Counter failures{0};
    Gauge waiting{0};
    Gauge in_use{0};
    // The outcome words seen, in order, and their counts; taken under the lock, since
    // the words are known only as they come.
    mutable std::mutex outcomes_mutex;
    std::vector<std::pair<std::string, uint64_t>> outcomes;
  };

  PerMount& Of(size_t mount) const;
  void WriteAnswers(std::string& out) const;
  void WriteCalls(std::string& out) const;
  void WritePlaces(std::string& out) const;
  void WriteOutcomes(std::string& out) const;

  std::vector<std::string> names_;  // the mounts, then "-"
  std::unique_ptr<PerMount[]> counters_;
  Counter bytes_{0};
  Gauge connections_{0};
};

}  // namespace lumo::host
