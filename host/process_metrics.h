// The standard process metrics, named as the Prometheus client libraries name them and
// read from /proc/self at each scrape: CPU time, resident and virtual memory, threads,
// start time, open and most file descriptors. A figure that cannot be read is left out
// of the exposition. Safe from every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::host {

// The figures of /proc/PID/stat that the metrics take, in the kernel's units.
struct ProcessStat {
  uint64_t cpu_ticks = 0;         // user and system time
  uint64_t threads = 0;
  uint64_t start_ticks = 0;       // after boot
  uint64_t virtual_bytes = 0;
  uint64_t resident_pages = 0;
};

// Reads a /proc/PID/stat line; none when it is not one.
std::optional<ProcessStat> ParseProcessStat(std::string_view line);

// Appends the process_* families of this process.
void WriteProcessMetrics(std::string& out);

}  // namespace lumo::host
