// The host's counters for --metrics, written in the Prometheus text exposition format
// (version 0.0.4). Every counter is a relaxed atomic: the request path takes no lock for
// them, and a scrape reads them without stopping anything. The mounts are fixed at
// start; answers that no extension gave (static files, the host's own pages and
// refusals) count under mount "-". Safe from every thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumo::host {

class Metrics {
 public:
  static constexpr size_t kNoMount = static_cast<size_t>(-1);

  explicit Metrics(std::vector<std::string> mounts);

  // One answer sent: its status and the body bytes it carries.
  void CountAnswer(size_t mount, unsigned status, uint64_t body_bytes);
  // One extension call: how long it took and whether it reported failure.
  void CountCall(size_t mount, std::chrono::nanoseconds duration, bool failed);
  void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

  // The exposition, with the requests in flight as the host counts them.
  std::string Exposition(unsigned in_flight) const;

 private:
  // Upper bounds of the call duration histogram, in seconds; +Inf follows.
  static constexpr std::array<double, 12> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5,   10};
  using Counter = std::atomic<uint64_t>;

  struct PerMount {
    std::array<Counter, 5> answers{};  // by status class, 1xx to 5xx
    std::array<Counter, kBuckets.size() + 1> calls{};  // per bucket, not cumulative
    Counter call_nanoseconds{0};
    Counter failures{0};
  };

  PerMount& Of(size_t mount) const;

  std::vector<std::string> names_;  // the mounts, then "-"
  std::unique_ptr<PerMount[]> counters_;
  Counter bytes_{0};
  std::atomic<int64_t> connections_{0};
  const double start_time_;
};

}  // namespace lumo::host
