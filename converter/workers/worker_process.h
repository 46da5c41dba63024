// One decode worker process as the converter sees it: started with posix_spawn from its
// own program (never forked from the threaded host), with a clean environment, its end
// of a socket pair as descriptor 3 and every other descriptor closed; then jobs, one at
// a time, each by a deadline. A worker that crashes, is killed by its filter or its
// limits, answers out of protocol or misses a deadline is killed and reaped, and the
// cause is thrown as DecoderLost. Owned by one thread at a time (the pool hands it out).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "converter/decode/stored_file.h"
#include "converter/workers/job_wire.h"

namespace lumo::converter {

struct WorkerLaunch {
  std::string program;          // the worker program's full path
  std::size_t memory_bytes = 0;  // the decoding memory its address space may add
  bool operator==(const WorkerLaunch&) const = default;
};

class DecodeWorker {
 public:
  // Starts a worker and waits for it to say it is ready (confined); throws DecoderLost
  // with the reason when it cannot be started.
  static std::unique_ptr<DecodeWorker> Start(const WorkerLaunch& launch);
  ~DecodeWorker();
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Sends the job with fd (-1: none) and waits for its reply by the deadline. Throws
  // DecoderLost with the cause when the worker is lost; it is then dead and reaped.
  Frame Run(JobKind kind, std::string_view payload, int fd,
            std::chrono::steady_clock::time_point deadline);

  bool alive() const { return pid_ > 0; }
  const WorkerLaunch& launch() const { return launch_; }

 private:
  DecodeWorker(pid_t pid, Descriptor socket, WorkerLaunch launch)
      : pid_(pid), socket_(std::move(socket)), launch_(std::move(launch)) {}
  // Kills (unless it is gone already) and reaps the worker; the cause of its end.
  std::string Stop(bool kill_first);
  [[noreturn]] void Lost(const std::string& what, bool kill_first);

  pid_t pid_;
  Descriptor socket_;
  WorkerLaunch launch_;
};

}  // namespace lumo::converter
