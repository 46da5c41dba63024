#include "converter/workers/worker_pool.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/decode/decoder_failure.h"
#include "converter/pages/decode_memory.h"
#include "converter/workers/worker_process.h"
#include "util/module_file.h"

namespace lumo::converter {
namespace {

using Clock = std::chrono::steady_clock;

class Pool {
 public:
  void Configure(const WorkerSettings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    // Idle workers of another launch, or over the number, end now.
    while (static_cast<int>(idle_.size()) > settings_.workers ||
           (!idle_.empty() && !SameLaunch())) {
      idle_.pop_back();
      --running_;
    }
    launch_ = WorkerLaunch{settings_.program, settings_.memory_bytes};
    free_.notify_all();
  }

  int Workers() {
    std::lock_guard lock(mutex_);
    return settings_.workers;
  }

  void StartFirst() {
    std::unique_lock lock(mutex_);
    if (settings_.workers == 0 || running_ > 0) return;
    ++running_;
    const WorkerLaunch launch = launch_;
    lock.unlock();
    std::unique_ptr<DecodeWorker> worker;
    try {
      worker = DecodeWorker::Start(launch);
    } catch (const DecoderLost&) {
      // The first job starts another and answers with the cause.
    } catch (...) {
      Release(nullptr);
      throw;
    }
    Release(std::move(worker));
  }

  Frame Run(JobKind kind, std::string_view payload, int fd) {
    std::unique_ptr<DecodeWorker> worker;
    int timeout = 0;
    try {
      worker = Acquire(timeout);
    } catch (const DecoderLost&) {
      Release(nullptr);
      throw;
    }
    try {
      Frame reply = worker->Run(kind, payload, fd, Clock::now() + std::chrono::seconds(timeout));
      Release(std::move(worker));
      return reply;
    } catch (...) {
      Release(nullptr);
      throw;
    }
  }

 private:
  // A free worker, started when there is room for one more; throws DecodersBusy.
  std::unique_ptr<DecodeWorker> Acquire(int& timeout) {
    std::unique_lock lock(mutex_);
    const int limit = std::max(settings_.workers, 1);
    if (waiting_ >= limit * kQueuedJobsPerWorker) {
      throw DecodersBusy("every decode worker is busy and " + std::to_string(waiting_) +
                         " jobs wait for them");
    }
    ++waiting_;
    const bool free = free_.wait_until(lock, DecodeDeadline(), [this] {
      return !idle_.empty() || running_ < std::max(settings_.workers, 1);
    });
    --waiting_;
    if (!free) throw DecodersBusy("no decode worker was free in time");
    timeout = settings_.timeout_seconds;
    if (!idle_.empty()) {
      std::unique_ptr<DecodeWorker> worker = std::move(idle_.back());
      idle_.pop_back();
      return worker;
    }
    ++running_;
    const WorkerLaunch launch = launch_;
    lock.unlock();
    return DecodeWorker::Start(launch);
  }

  // Gives a worker back after its job (nullptr: it was lost, or never started).
  void Release(std::unique_ptr<DecodeWorker> worker) {
    std::lock_guard lock(mutex_);
    if (worker && running_ <= settings_.workers && worker->launch() == launch_) {
      idle_.push_back(std::move(worker));
    } else {
      --running_;
    }
    free_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable free_;
  // Whether the idle workers were started as the settings now start them.
  bool SameLaunch() const {
    return launch_ == WorkerLaunch{settings_.program, settings_.memory_bytes};
  }

  WorkerSettings settings_;
  WorkerLaunch launch_;  // how the workers are started now
  std::vector<std::unique_ptr<DecodeWorker>> idle_;
  int running_ = 0;  // workers started and not lost: idle or on a job
  int waiting_ = 0;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void SetDecodeWorkers(const WorkerSettings& settings) { ThePool().Configure(settings); }

int DecodeWorkerCount() { return ThePool().Workers(); }

void StartFirstDecodeWorker() { ThePool().StartFirst(); }

int DefaultDecodeWorkers() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string DecodeWorkerProgram() {
  // Beside the library's file with its links resolved: an installation that links
  // pixconv.so into a folder of its own finds the worker beside the real file.
  std::error_code error;
  std::filesystem::path library = std::filesystem::weakly_canonical(GetOwnModuleFileName(), error);
  if (error) library = GetOwnModuleFileName();
  return (library.parent_path() / "pixconv-decoder").string();
}

Frame RunDecodeJob(JobKind kind, std::string_view payload, int fd) {
  return ThePool().Run(kind, payload, fd);
}

}  // namespace lumo::converter
