/*
 * Reads this process's figures from /proc/self/stat, /proc/self/fd, the clocks and the descriptor
 * limit, and appends them as process_* metric families. ParseProcessStat splits the stat line
 * after the command and picks fields by fixed index. WriteProcessMetrics converts ticks and pages
 * with sysconf's clock tick and page size, adds the start time from BootTime, then the descriptor
 * count and limit. Sample writes each family only when its source could be read, so one failure
 * drops that family and keeps the others. No state is kept between calls.
 */
#include "host/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <vector>

#include "common/exposition.h"

namespace lumo::host {
namespace {

// Where the fields that ProcessStat takes are among those after the command's ")":
// field 3 of proc(5), the state, is the first of them.
constexpr size_t kUserTime = 14 - 3;
constexpr size_t kSystemTime = 15 - 3;
constexpr size_t kThreads = 20 - 3;
constexpr size_t kStartTime = 22 - 3;
constexpr size_t kVirtualSize = 23 - 3;
// The highest index taken, so a usable line needs at least 22 fields after the command; field N of
// proc(5) sits at index N - 3, as utime, field 14, at index 11.
constexpr size_t kResidentPages = 24 - 3;

// Splits on single spaces and skips runs of them, so "R  1 2" gives R, 1 and 2; empty text or text
// of spaces alone gives no words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    text.remove_prefix(end);
  }
  return words;
}

// True only when the whole word is decimal digits that fit in 64 bits; a sign, trailing text or an
// empty word fails.
bool ReadNumber(std::string_view word, uint64_t& number) {
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  return error == std::errc() && end == word.data() + word.size();
}

double Seconds(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The wall clock at boot: now less the time since boot, as the kernel reckons it.
std::optional<double> BootTime() {
  timespec now{};
  timespec since_boot{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return std::nullopt;
  }
  return Seconds(now) - Seconds(since_boot);
}

// Read and closed before the descriptors are counted.
std::optional<ProcessStat> OwnStat() {
  std::ifstream file("/proc/self/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return ParseProcessStat(line);
}

// The open descriptors, less the one that reads the list.
std::optional<uint64_t> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  // The directory stream holds a descriptor of its own, which shows up in the listing under its
  // number and is skipped.
  const std::string own = std::to_string(dirfd(dir));
  uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != own) ++count;
  }
  closedir(dir);
  return count;
}

// Writes the family's header, then one unlabelled sample line "name value".
void Sample(std::string& out, const char* name, const char* type, const char* help,
            const std::string& value) {
  FamilyHeader(out, name, type, help);
  out.append(name).append(" ").append(value).append("\n");
}

}  // namespace

std::optional<ProcessStat> ParseProcessStat(std::string_view line) {
  // The command may hold spaces and parentheses; it ends at the line's last ")".
  const size_t command_end = line.rfind(')');
  if (command_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(command_end + 1);
  // A trailing newline would otherwise stick to the last field and make it fail to parse.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  const std::vector<std::string_view> fields = Words(rest);
  // Fewer fields mean a truncated line or one that is not a stat line.
  if (fields.size() <= kResidentPages) return std::nullopt;
  ProcessStat stat;
  uint64_t user = 0;
  uint64_t system = 0;
  if (!ReadNumber(fields[kUserTime], user) || !ReadNumber(fields[kSystemTime], system) ||
      !ReadNumber(fields[kThreads], stat.threads) ||
      !ReadNumber(fields[kStartTime], stat.start_ticks) ||
      !ReadNumber(fields[kVirtualSize], stat.virtual_bytes) ||
      !ReadNumber(fields[kResidentPages], stat.resident_pages)) {
    return std::nullopt;
  }
  stat.cpu_ticks = user + system;
  return stat;
}

void WriteProcessMetrics(std::string& out) {
  const std::optional<ProcessStat> stat = OwnStat();
  // Ticks per second and bytes per page convert the stat figures; a failed sysconf (-1) skips
  // every family taken from the stat line.
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  if (stat && ticks > 0 && page > 0) {
    const auto per_second = static_cast<double>(ticks);
    Sample(out, "process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.",
           Number(static_cast<double>(stat->cpu_ticks) / per_second));
    Sample(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
           std::to_string(stat->resident_pages * static_cast<uint64_t>(page)));
    Sample(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
           std::to_string(stat->virtual_bytes));
    Sample(out, "process_threads", "gauge", "Number of OS threads in the process.",
           std::to_string(stat->threads));
    // Start ticks count from boot: with 100 ticks a second, 12345 ticks put the start 123.45 s
    // after the boot time. Without a boot time this family is left out.
    if (std::optional<double> boot = BootTime()) {
      Sample(out, "process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.",
             Number(*boot + static_cast<double>(stat->start_ticks) / per_second));
    }
  }
  if (std::optional<uint64_t> open = OpenDescriptors()) {
    Sample(out, "process_open_fds", "gauge", "Number of open file descriptors.",
           std::to_string(*open));
  }
  // rlim_cur is the soft limit, the one that makes opening another descriptor fail with EMFILE.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    Sample(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
           std::to_string(limit.rlim_cur));
  }
}

}  // namespace lumo::host
