// The decode workers of the process (settings keys "decodeworkers" and "decodetimeout"):
// at most the configured number, each started when a job first finds none free and kept
// for the jobs after it; a lost worker is dropped and the next job starts another. A job
// waits for a free worker in a bounded queue (kQueuedJobsPerWorker a worker): one that
// finds it full, or waits kDecodeWait, is turned away with DecodersBusy. The first worker
// may be started ahead of the first job (StartFirstDecodeWorker), which the converter
// does only when the server will send requests: --check starts none. Safe from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "converter/workers/job_wire.h"

namespace lumo::converter {

inline constexpr int kQueuedJobsPerWorker = 16;
inline constexpr int kDefaultDecodeTimeoutSeconds = 30;

struct WorkerSettings {
  int workers = 0;  // 0: decoding in this process
  int timeout_seconds = kDefaultDecodeTimeoutSeconds;
  std::size_t memory_bytes = 0;  // the decoding memory budget, each worker's limit
  std::string program;           // DecodeWorkerProgram()
};

// Puts the settings in force for the jobs that start after the call; workers over the
// new number, or started from another program or with another memory limit, end as
// they finish their job.
void SetDecodeWorkers(const WorkerSettings& settings);
// The number of workers in force (0: decoding in this process).
int DecodeWorkerCount();
// The number of workers "decodeworkers" stands for when it is unset: the processor
// cores.
int DefaultDecodeWorkers();

// Starts one worker when none runs and the settings ask for workers, for the first job to
// find it ready. A worker that cannot start is left for that job to report.
void StartFirstDecodeWorker();

// The worker program: pixconv-decoder beside the library (or program) that holds this
// code, its symbolic links resolved.
std::string DecodeWorkerProgram();

// Runs one job on a free worker, passing fd (-1: none), by the time limit in force.
// Throws DecoderLost when the worker is lost (it is then replaced), DecodersBusy when no
// worker is free in time.
Frame RunDecodeJob(JobKind kind, std::string_view payload, int fd);

}  // namespace lumo::converter
