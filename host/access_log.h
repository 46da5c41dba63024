// The access log: one line per answered request in the combined log format that nginx
// and Apache write, followed by two more quoted fields, the extension's own status text
// and its outcome word ("list", "security-error", "tile"; "-" when there is none). Lines are appended with one write each under a lock;
// Reopen (on SIGHUP) switches to a fresh file of the same name for log rotation.
// Safe from any thread.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

#include "common/status.h"
#include "host/response.h"

namespace lumo::host {

struct LogEntry {
  std::string remote_addr;
  std::time_t time = 0;
  std::string request_line;  // method, raw target and protocol, as received
  unsigned status = 0;
  uint64_t body_bytes = 0;
  std::string referer;
  std::string user_agent;
  std::string status_text;
  std::string outcome;
};

// One log line with its final LF. Quoted fields escape '"', '\' and bytes outside
// printable ASCII as \xHH, the way nginx does; empty fields are "-".
std::string FormatLogLine(const LogEntry& entry);

class AccessLog {
 public:
  // Opens path for appending (creating it). Throws StartError naming the file.
  explicit AccessLog(std::string path);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  void Write(const LogEntry& entry);

  // Opens the file anew; on failure keeps writing to the old one and says why.
  Status Reopen();

 private:
  std::string path_;
  std::mutex mutex_;
  FileDescriptor file_;
};

}  // namespace lumo::host
