#include "converter/workers/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/decode/decoder_failure.h"

namespace lumo::converter {
namespace {

// How long a new worker may take to start (libvips loading its modules).
constexpr std::chrono::seconds kStartTime{30};
// The descriptor the worker finds its socket on.
constexpr int kWorkerSocket = 3;

// The environment variables a worker is given when the host has them: the sanitizers'
// options, and in test builds the fault hook's switch. Nothing else of the host's
// environment reaches it.
constexpr const char* kPassedVariables[] = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
#ifdef LUMO_TEST_HOOKS
    "LUMO_TEST_DECODER_FAULTS",
#endif
};

std::vector<std::string> WorkerEnvironment() {
  std::vector<std::string> environment;
  for (const char* name : kPassedVariables) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The worker's end of the socket as a descriptor that is not kWorkerSocket, so that
// the spawn's dup2 onto it always makes a copy without close-on-exec.
Descriptor AwayFromWorkerSocket(Descriptor fd) {
  if (fd.get() != kWorkerSocket) return fd;
  return Descriptor(fcntl(fd.get(), F_DUPFD_CLOEXEC, kWorkerSocket + 1));
}

pid_t Spawn(const WorkerLaunch& launch, int worker_end) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, worker_end, kWorkerSocket);
  posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerSocket + 1);
  std::vector<std::string> arguments = {"pixconv-decoder",
                                        "--memory=" + std::to_string(launch.memory_bytes)};
  std::vector<std::string> environment = WorkerEnvironment();
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, launch.program.c_str(), &actions, nullptr,
                                 Pointers(arguments).data(), Pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    throw DecoderLost("the decode worker " + launch.program + " cannot be started: " +
                      std::strerror(failed));
  }
  return pid;
}

std::string SignalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

// Why a worker ended, from its wait status.
std::string EndOf(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGSYS) return "killed by its system call filter (SIGSYS)";
    if (signal == SIGKILL) return "killed (SIGKILL)";
    return "crashed (" + SignalName(signal) + ")";
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 3) return "ran out of its memory limit";
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return "ended";
}

}  // namespace

std::unique_ptr<DecodeWorker> DecodeWorker::Start(const WorkerLaunch& launch) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw DecoderLost(std::string("socketpair: ") + std::strerror(errno));
  }
  Descriptor ours(ends[0]);
  const Descriptor theirs = AwayFromWorkerSocket(Descriptor(ends[1]));
  const pid_t pid = Spawn(launch, theirs.get());
  std::unique_ptr<DecodeWorker> worker(new DecodeWorker(pid, std::move(ours), launch));
  Frame ready;
  const Received got = ReceiveFrame(worker->socket_.get(), ready,
                                    std::chrono::steady_clock::now() + kStartTime);
  if (got != Received::kFrame || ready.kind != JobKind::kReady) {
    worker->Lost("did not start", got == Received::kTimedOut);
  }
  return worker;
}

DecodeWorker::~DecodeWorker() {
  if (alive()) Stop(true);
}

Frame DecodeWorker::Run(JobKind kind, std::string_view payload, int fd,
                        std::chrono::steady_clock::time_point deadline) {
  if (!SendFrame(socket_.get(), kind, payload, fd)) Lost("took no job", true);
  Frame reply;
  switch (ReceiveFrame(socket_.get(), reply, deadline)) {
    case Received::kFrame:
      if (reply.kind == kind) return reply;
      Lost("answered another job", true);
    case Received::kTimedOut:
      Lost("took longer than its time limit", true);
    case Received::kMalformed:
      Lost("answered out of protocol", true);
    case Received::kClosed:
      break;
  }
  Lost("ended", false);
}

std::string DecodeWorker::Stop(bool kill_first) {
  socket_ = Descriptor();
  if (kill_first) kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return EndOf(status);
}

void DecodeWorker::Lost(const std::string& what, bool kill_first) {
  const pid_t pid = pid_;
  const std::string end = Stop(kill_first);
  // A worker that ended on its own says how; one killed here says why.
  throw DecoderLost("decode worker " + std::to_string(pid) + " " +
                    (kill_first ? what + ", " + end : end));
}

}  // namespace lumo::converter
