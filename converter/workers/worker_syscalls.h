// The system calls a confined decode worker may make (confinement.h): what decoding the
// real-world test corpus takes, traced (converter/README.md, "The filter"). Every other
// call kills the worker: no open or openat of a path, no socket, no execve, no ptrace.
#pragma once

#include <sys/prctl.h>

namespace lumo::converter {

struct WorkerSyscall {
  const char* name;
  long first_argument = -1;  // the only first argument allowed; -1: any
};

inline constexpr WorkerSyscall kWorkerSyscalls[] = {
    // Jobs: the socket, the stored file's descriptor, the memory files of the replies.
    {"recvmsg"}, {"sendmsg"}, {"poll"}, {"ppoll"}, {"read"}, {"pread64"}, {"write"},
    {"pwrite64"}, {"lseek"}, {"close"}, {"dup"}, {"fstat"}, {"newfstatat"}, {"fcntl"},
    {"memfd_create"}, {"ftruncate"},
    // Memory.
    {"mmap"}, {"munmap"}, {"mremap"}, {"mprotect"}, {"madvise"}, {"brk"},
    // libvips's threads and their synchronisation.
    {"clone"}, {"clone3"}, {"rseq"}, {"set_robust_list"}, {"rt_sigprocmask"},
    {"rt_sigaction"}, {"rt_sigreturn"}, {"futex"}, {"sched_yield"}, {"sched_getaffinity"},
    {"getpid"}, {"gettid"}, {"prctl", PR_SET_NAME}, {"clock_gettime"}, {"clock_nanosleep"},
    {"nanosleep"}, {"getrandom"}, {"restart_syscall"}, {"sysinfo"},
    // Ending: a thread, the worker, and abort's signal to itself.
    {"exit"}, {"exit_group"}, {"tgkill"},
};

}  // namespace lumo::converter
