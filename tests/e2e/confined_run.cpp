// Runs a program under the system-call filters that systemd puts on a service, without
// systemd, so that the end-to-end tests can start lumohost as its unit confines it:
//
//   confined_run [--memory-deny-write-execute] CALL,CALL,... PROGRAM [ARGUMENT...]
//
// The list is SystemCallFilter='s allow list, expanded to single calls: any other call
// kills the process with SIGSYS, as systemd's default action does, and so does every call
// of another architecture (SystemCallArchitectures=native). Names this architecture does
// not have are passed over, as systemd passes over them. --memory-deny-write-execute adds
// the rules of MemoryDenyWriteExecute=yes: no mapping both writable and executable, no
// mprotect to executable, no executable shared memory (EPERM). Loading the filters sets
// no_new_privs (NoNewPrivileges=yes).
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

int Fail(const std::string& what, int error) {
  std::fprintf(stderr, "confined_run: %s: %s\n", what.c_str(), std::strerror(error));
  return 127;
}

// Denies (EPERM) a call whose argument `argument` has every bit of `bits`.
int DenyWithBits(const Filter& filter, int call, unsigned argument, scmp_datum_t bits) {
  const scmp_arg_cmp compare{argument, SCMP_CMP_MASKED_EQ, bits, bits};
  return seccomp_rule_add_exact_array(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 1, &compare);
}

int LoadWriteExecuteDenial() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return -ENOMEM;
  int status = DenyWithBits(filter, SCMP_SYS(mmap), 2, PROT_WRITE | PROT_EXEC);
  if (status == 0) status = DenyWithBits(filter, SCMP_SYS(mprotect), 2, PROT_EXEC);
  if (status == 0) status = DenyWithBits(filter, SCMP_SYS(pkey_mprotect), 2, PROT_EXEC);
  if (status == 0) status = DenyWithBits(filter, SCMP_SYS(shmat), 2, SHM_EXEC);
  return status == 0 ? seccomp_load(filter.get()) : status;
}

int LoadAllowList(const std::string& calls) {
  Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!filter) return -ENOMEM;
  std::istringstream list(calls);
  for (std::string name; std::getline(list, name, ',');) {
    // Unknown names resolve to an error, calls of other architectures to negative numbers.
    const int call = seccomp_syscall_resolve_name(name.c_str());
    if (call < 0) continue;
    const int status = seccomp_rule_add_exact(filter.get(), SCMP_ACT_ALLOW, call, 0);
    if (status != 0) return status;
  }
  return seccomp_load(filter.get());
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  const bool deny_write_execute =
      next < argc && std::strcmp(argv[next], "--memory-deny-write-execute") == 0;
  if (deny_write_execute) ++next;
  if (argc - next < 2) {
    std::fprintf(stderr,
                 "usage: confined_run [--memory-deny-write-execute] CALL,CALL,... PROGRAM "
                 "[ARGUMENT...]\n");
    return 2;
  }
  // The allow list comes last: loading a filter is a call that it may not allow.
  if (deny_write_execute) {
    const int status = LoadWriteExecuteDenial();
    if (status != 0) return Fail("the write-execute filter", -status);
  }
  const int status = LoadAllowList(argv[next]);
  if (status != 0) return Fail("the allow list", -status);
  execv(argv[next + 1], argv + next + 1);
  return Fail(argv[next + 1], errno);
}
