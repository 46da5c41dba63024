#include "host/metrics.h"

#include <charconv>

namespace lumo::host {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

double SecondsSinceEpoch() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The shortest text that reads back as the same double: "0.0025", not "0.00250000000000".
std::string Number(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "NaN";
}

// A label value with "\", '"' and LF escaped as the format asks.
std::string Label(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

void Header(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

Metrics::Metrics(std::vector<std::string> mounts)
    : names_(std::move(mounts)), start_time_(SecondsSinceEpoch()) {
  names_.push_back("-");
  counters_ = std::make_unique<PerMount[]>(names_.size());
}

Metrics::PerMount& Metrics::Of(size_t mount) const {
  return counters_[mount < names_.size() - 1 ? mount : names_.size() - 1];
}

void Metrics::CountAnswer(size_t mount, unsigned status, uint64_t body_bytes) {
  size_t status_class = status >= 100 && status < 600 ? status / 100 - 1 : 4;
  Of(mount).answers[status_class].fetch_add(1, kRelaxed);
  bytes_.fetch_add(body_bytes, kRelaxed);
}

void Metrics::CountCall(size_t mount, std::chrono::nanoseconds duration, bool failed) {
  PerMount& counters = Of(mount);
  double seconds = std::chrono::duration<double>(duration).count();
  size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  counters.calls[bucket].fetch_add(1, kRelaxed);
  counters.call_nanoseconds.fetch_add(static_cast<uint64_t>(duration.count()), kRelaxed);
  if (failed) counters.failures.fetch_add(1, kRelaxed);
}

std::string Metrics::Exposition(unsigned in_flight) const {
  std::string out;
  Header(out, "lumohost_requests_total", "counter", "Answers sent, by mount and status class.");
  for (size_t m = 0; m < names_.size(); ++m) {
    for (size_t c = 0; c < 5; ++c) {
      out += "lumohost_requests_total{mount=\"" + Label(names_[m]) + "\",code=\"" +
             std::to_string(c + 1) + "xx\"} " +
             std::to_string(counters_[m].answers[c].load(kRelaxed)) + "\n";
    }
  }
  Header(out, "lumohost_extension_call_duration_seconds", "histogram",
         "Time inside HttpExtensionProc, by mount.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    const PerMount& counters = counters_[m];
    const std::string mount = "mount=\"" + Label(names_[m]) + "\"";
    uint64_t cumulative = 0;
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
  Header(out, "lumohost_extension_failures_total", "counter",
         "Extension calls that reported failure, by mount.");
  for (size_t m = 0; m + 1 < names_.size(); ++m) {
    out += "lumohost_extension_failures_total{mount=\"" + Label(names_[m]) + "\"} " +
           std::to_string(counters_[m].failures.load(kRelaxed)) + "\n";
  }
  Header(out, "lumohost_requests_in_flight", "gauge", "Requests started and not yet finished.");
  out += "lumohost_requests_in_flight " + std::to_string(in_flight) + "\n";
  Header(out, "lumohost_connections_open", "gauge", "Open client connections.");
  out += "lumohost_connections_open " + std::to_string(connections_.load(kRelaxed)) + "\n";
  Header(out, "lumohost_response_body_bytes_total", "counter", "Body bytes of the answers sent.");
  out += "lumohost_response_body_bytes_total " + std::to_string(bytes_.load(kRelaxed)) + "\n";
  Header(out, "process_start_time_seconds", "gauge", "Start time of the process since the epoch.");
  out += "process_start_time_seconds " + Number(start_time_) + "\n";
  Header(out, "lumohost_build_info", "gauge", "The host's version.");
  out += "lumohost_build_info{version=\"" LUMO_VERSION "\"} 1\n";
  return out;
}

}  // namespace lumo::host
