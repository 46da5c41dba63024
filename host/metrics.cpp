/*
 * Counts answers, extension calls, outcome words, and waiting and in-use places for each mount,
 * and renders them all as one Prometheus text exposition. The constructor adds a last slot named
 * "-" after the mounts, and Of sends every out-of-range index to it, kNoMount included. The
 * counting methods touch only that slot's relaxed atomics, except CountOutcome, which takes the
 * slot's mutex. A request's places go through Waits, then Waiting::Enter, whose InUse keeps the
 * in_use gauge raised until it is destroyed.
 */
#include "host/metrics.h"

#include <algorithm>

#include "common/exposition.h"
#include "host/process_metrics.h"

namespace lumo::host {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

// "-" is appended last, so its index equals the mount count: mounts {"/a", "/b"} give names_
// {"/a", "/b", "-"} and three PerMount blocks.
Metrics::Metrics(std::vector<std::string> mounts) : names_(std::move(mounts)) {
  names_.push_back("-");
  counters_ = std::make_unique<PerMount[]>(names_.size());
}

// With two mounts, Of(1) is "/b", but Of(2), Of(7) and Of(kNoMount) all give slot 2, the "-" slot.
Metrics::PerMount& Metrics::Of(size_t mount) const {
  return counters_[mount < names_.size() - 1 ? mount : names_.size() - 1];
}

void Metrics::CountAnswer(size_t mount, unsigned status, uint64_t body_bytes) {
  // The host sends no other status; one would count at the nearest end.
  status = std::clamp(status, kFirstStatus, kLastStatus);
  // After the clamp, a status of 99 lands at index 0 and a status of 700 at index 499, the counter
  // for 599.
  Of(mount).answers[status - kFirstStatus].fetch_add(1, kRelaxed);
  bytes_.fetch_add(body_bytes, kRelaxed);
}

void Metrics::CountCall(size_t mount, std::chrono::nanoseconds duration, bool failed) {
  PerMount& counters = Of(mount);
  double seconds = std::chrono::duration<double>(duration).count();
  // The bucket is the first whose bound is not below the duration: 3 ms passes 0.001 and 0.0025
  // and stops at index 2 (le 0.005); anything over 10 s reaches index 12, the +Inf slot.
  size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  counters.calls[bucket].fetch_add(1, kRelaxed);
  counters.call_nanoseconds.fetch_add(static_cast<uint64_t>(duration.count()), kRelaxed);
  if (failed) counters.failures.fetch_add(1, kRelaxed);
}

Metrics::InUse::InUse(PerMount& counters) : counters_(counters) {
  counters_.in_use.fetch_add(1, kRelaxed);
}

Metrics::InUse::~InUse() { counters_.in_use.fetch_sub(1, kRelaxed); }

Metrics::Waiting::Waiting(PerMount& counters) : counters_(counters) {
  counters_.waiting.fetch_add(1, kRelaxed);
}

Metrics::Waiting::~Waiting() {
  // Enter has already lowered the waiting count, so it is not lowered a second time here.
  if (!entered_) counters_.waiting.fetch_sub(1, kRelaxed);
}

// Moves one request from waiting to in use. The returned InUse raises in_use and lowers it again
// when it is destroyed.
Metrics::InUse Metrics::Waiting::Enter() {
  entered_ = true;
  counters_.waiting.fetch_sub(1, kRelaxed);
  return InUse(counters_);
}

Metrics::Waiting Metrics::Waits(size_t mount) { return Waiting(Of(mount)); }

void Metrics::WriteAnswers(std::string& out) const {
  FamilyHeader(out, "lumohost_requests_total", "counter",
               "Answers sent, by mount and status code.");
  // Unlike the families below, this loop includes the "-" slot, so answers that no extension gave
  // are counted too.
  for (size_t m = 0; m < names_.size(); ++m) {
    const std::string mount = "lumohost_requests_total{mount=\"" + LabelValue(names_[m]) + "\"";
    for (unsigned status = kFirstStatus; status <= kLastStatus; ++status) {
      uint64_t count = counters_[m].answers[status - kFirstStatus].load(kRelaxed);
      if (count == 0) continue;  // a code never sent has no sample
      out += mount + ",code=\"" + std::to_string(status) + "\"} " + std::to_string(count) + "\n";
    }
  }
}

void Metrics::WriteCalls(std::string& out) const {
  FamilyHeader(out, "lumohost_extension_call_duration_seconds", "histogram",
               "Time inside HttpExtensionProc, by mount.");
  // m + 1 < size stops before "-", which has no extension and so gets no histogram or failure
  // line.
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    const PerMount& counters = counters_[m];
    const std::string mount = "mount=\"" + LabelValue(names_[m]) + "\"";
    uint64_t cumulative = 0;
    // Buckets are stored per range and summed here: counts 2, 3 and 0 write le 0.001 as 2, le
    // 0.0025 as 5 and le 0.005 as 5. The +Inf line and _count both carry the full total.
    for (size_t b = 0; b <= kBuckets.size(); ++b) {
      cumulative += counters.calls[b].load(kRelaxed);
      std::string bound = b < kBuckets.size() ? Number(kBuckets[b]) : "+Inf";
      out += "lumohost_extension_call_duration_seconds_bucket{" + mount + ",le=\"" + bound +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    out += "lumohost_extension_call_duration_seconds_sum{" + mount + "} " +
           Number(static_cast<double>(counters.call_nanoseconds.load(kRelaxed)) / 1e9) + "\n";
    out += "lumohost_extension_call_duration_seconds_count{" + mount + "} " +
           std::to_string(cumulative) + "\n";
  }
  FamilyHeader(out, "lumohost_extension_failures_total", "counter",
               "Extension calls that reported failure, by mount.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    out += "lumohost_extension_failures_total{mount=\"" + LabelValue(names_[m]) + "\"} " +
           std::to_string(counters_[m].failures.load(kRelaxed)) + "\n";
  }
}

void Metrics::CountOutcome(size_t mount, const std::string& outcome) {
  PerMount& counters = Of(mount);
  const std::string word = outcome.empty() ? "none" : outcome;
  std::lock_guard lock(counters.outcomes_mutex);
  auto& outcomes = counters.outcomes;
  auto found = std::find_if(outcomes.begin(), outcomes.end(),
                            [&word](const auto& counted) { return counted.first == word; });
  if (found == outcomes.end()) {
    // The last place is kept for "other".
    const bool room = outcomes.size() + 1 < kMaxOutcomes;
    const std::string name = room ? word : "other";
    found = std::find_if(outcomes.begin(), outcomes.end(),
                         [&name](const auto& counted) { return counted.first == name; });
    if (found == outcomes.end()) found = outcomes.insert(outcomes.end(), {name, 0});
  }
  ++found->second;
}

void Metrics::WriteOutcomes(std::string& out) const {
  FamilyHeader(out, "lumohost_extension_outcomes_total", "counter",
               "Extension answers by mount and the outcome word the extension gave.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    const PerMount& counters = counters_[m];
    // The lock is held while the mount's words are written, so CountOutcome cannot grow the vector
    // mid-loop. Words appear in first-seen order.
    std::lock_guard lock(counters.outcomes_mutex);
    for (const auto& [word, count] : counters.outcomes) {
      out += "lumohost_extension_outcomes_total{mount=\"" + LabelValue(names_[m]) +
             "\",outcome=\"" + LabelValue(word) + "\"} " + std::to_string(count) + "\n";
    }
  }
}

void Metrics::WritePlaces(std::string& out) const {
  FamilyHeader(out, "lumohost_places_in_use", "gauge",
               "Requests inside the extension holding their places, by mount.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    out += "lumohost_places_in_use{mount=\"" + LabelValue(names_[m]) + "\"} " +
           std::to_string(counters_[m].in_use.load(kRelaxed)) + "\n";
  }
  FamilyHeader(out, "lumohost_places_waiting", "gauge",
               "Requests waiting for a place inside the extension (their client's, their "
               "mount's or one of --threads), by mount.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    out += "lumohost_places_waiting{mount=\"" + LabelValue(names_[m]) + "\"} " +
           std::to_string(counters_[m].waiting.load(kRelaxed)) + "\n";
  }
}

std::string Metrics::Exposition(unsigned in_flight) const {
  std::string out;
  WriteAnswers(out);
  WriteCalls(out);
  WritePlaces(out);
  WriteOutcomes(out);
  FamilyHeader(out, "lumohost_requests_in_flight", "gauge",
               "Requests started and not yet finished.");
  out += "lumohost_requests_in_flight " + std::to_string(in_flight) + "\n";
  FamilyHeader(out, "lumohost_connections_open", "gauge", "Open client connections.");
  out += "lumohost_connections_open " + std::to_string(connections_.load(kRelaxed)) + "\n";
  FamilyHeader(out, "lumohost_response_body_bytes_total", "counter",
               "Body bytes of the answers sent.");
  out += "lumohost_response_body_bytes_total " + std::to_string(bytes_.load(kRelaxed)) + "\n";
  FamilyHeader(out, "lumohost_build_info", "gauge", "The host's version.");
  // LUMO_VERSION is a string literal joined into the label at compile time.
  out += "lumohost_build_info{version=\"" LUMO_VERSION "\"} 1\n";
  WriteProcessMetrics(out);
  return out;
}

}  // namespace lumo::host
