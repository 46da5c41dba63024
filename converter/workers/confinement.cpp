#include "converter/workers/confinement.h"

#include <linux/capability.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "converter/workers/worker_syscalls.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMO_WORKER_SANITIZED 1
#else
#define LUMO_WORKER_SANITIZED 0
#endif

namespace lumo::converter {
namespace {

// Room above the measured baseline and the decoding memory: the stacks and malloc
// arenas of libvips's threads and the libraries' own buffers.
constexpr std::size_t kAddressSlack = std::size_t{512} << 20;

Status Failed(const std::string& step) {
  return Status::Error(step + ": " + std::strerror(errno));
}

Status KeepOnlyDescriptors(int socket) {
  // The standard descriptors, then the socket; the converter placed it right after them.
  if (socket != STDERR_FILENO + 1) return Status::Error("the socket is not descriptor 3");
  if (syscall(SYS_close_range, socket + 1, ~0u, 0) != 0) return Failed("close_range");
  return Status();
}

Status DropCapabilities() {
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    // Without CAP_SETPCAP (a worker of an unprivileged service) the bounding set stays,
    // and PR_SET_NO_NEW_PRIVS keeps an exec from gaining it.
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL) {
      return Failed("PR_CAPBSET_DROP");
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capset, &header, data) != 0) return Failed("capset");
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Failed("PR_SET_NO_NEW_PRIVS");
  return Status();
}

// The process's address space now, in bytes.
std::size_t AddressSpaceBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

Status LimitAddressSpace(std::size_t memory_bytes) {
  const std::size_t baseline = AddressSpaceBytes();
  if (baseline == 0) return Status::Error("the address space cannot be measured");
  const rlimit limit{baseline + memory_bytes + kAddressSlack, baseline + memory_bytes + kAddressSlack};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return Failed("RLIMIT_AS");
  return Status();
}

Status InstallFilter() {
  const std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(
      seccomp_init(SCMP_ACT_KILL_PROCESS), seccomp_release);
  if (!filter) return Status::Error("seccomp_init failed");
  for (const WorkerSyscall& allowed : kWorkerSyscalls) {
    const int number = seccomp_syscall_resolve_name(allowed.name);
    if (number == __NR_SCMP_ERROR) continue;  // not a call of this architecture
    const scmp_arg_cmp first{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(allowed.first_argument), 0};
    const int added =
        allowed.first_argument < 0
            ? seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, number, 0)
            : seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, number, 1, &first);
    if (added != 0) return Status::Error(std::string("seccomp_rule_add ") + allowed.name);
  }
  if (seccomp_load(filter.get()) != 0) return Status::Error("seccomp_load failed");
  return Status();
}

}  // namespace

Status ConfineWorker(int socket, std::size_t memory_bytes) {
  Status step = KeepOnlyDescriptors(socket);
  if (step.ok()) step = DropCapabilities();
  if (!LUMO_WORKER_SANITIZED) {
    if (step.ok()) step = LimitAddressSpace(memory_bytes);
    if (step.ok()) step = InstallFilter();
  }
  return step;
}

}  // namespace lumo::converter
