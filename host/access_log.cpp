/*
 * Turns each LogEntry into one combined-format line and appends it to the descriptor opened at
 * construction. Write and Reopen share file_ under mutex_, so a line is never written while Reopen
 * swaps the descriptor.
 */
#include "host/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/ascii.h"
#include "host/errors.h"

namespace lumo::host {
namespace {

int OpenForAppend(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// An empty field prints as "-"; otherwise a quote, a backslash and any byte outside 0x20 to 0x7e
// become \xHH, so a"b becomes a\x22b and a line feed becomes \x0A.
std::string Escaped(const std::string& text) {
  if (text.empty()) return "-";
  std::string escaped;
  for (unsigned char c : BytesOf(text)) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      escaped += hex;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

}  // namespace

std::string FormatLogLine(const LogEntry& entry) {
  std::tm tm{};
  localtime_r(&entry.time, &tm);
  char time_text[40];
  std::strftime(time_text, sizeof time_text, "%d/%b/%Y:%H:%M:%S %z", &tm);
  return Escaped(entry.remote_addr) + " - - [" + time_text + "] \"" + Escaped(entry.request_line) +
         "\" " + std::to_string(entry.status) + " " + std::to_string(entry.body_bytes) + " \"" +
         Escaped(entry.referer) + "\" \"" + Escaped(entry.user_agent) + "\" \"" +
         Escaped(entry.status_text) + "\" \"" + Escaped(entry.outcome) + "\"\n";
}

AccessLog::AccessLog(std::string path) : path_(std::move(path)), file_(OpenForAppend(path_)) {
  if (file_.get() < 0) throw StartError(ErrnoText("--access-log " + path_, errno));
}

AccessLog::~AccessLog() = default;

void AccessLog::Write(const LogEntry& entry) {
  // Formatting before the lock keeps it held only for the write itself.
  std::string line = FormatLogLine(entry);
  std::lock_guard lock(mutex_);
  // O_APPEND and one write per line keep lines whole even beside another writer.
  ssize_t written = write(file_.get(), line.data(), line.size());
  (void)written;  // a full disk must not stop the server; there is nowhere to report it
}

Status AccessLog::Reopen() {
  // The open happens before the lock, so a failed open leaves file_ as it was and writers are not
  // held up while the file opens.
  FileDescriptor fresh(OpenForAppend(path_));
  if (fresh.get() < 0) return Status::Error(ErrnoText("--access-log " + path_, errno));
  std::lock_guard lock(mutex_);
  file_ = std::move(fresh);
  return Status();
}

}  // namespace lumo::host
