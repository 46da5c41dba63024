// What a decode worker gives up before it reads a byte of a stored file (libvips and
// libtiff are started by then): every descriptor but its standard ones and its socket,
// every capability, new privileges (PR_SET_NO_NEW_PRIVS), an address space larger than
// the decoding memory and its measured baseline (RLIMIT_AS), and every system call
// outside the allow-list of worker_syscalls.h, each of which kills it (SIGSYS). Builds
// under a sanitizer keep the system calls and the address space open (the sanitizers'
// runtimes need both): there the worker runs unconfined apart from the descriptors,
// the capabilities and PR_SET_NO_NEW_PRIVS. Worker process only.
#pragma once

#include <cstddef>

#include "common/status.h"

namespace lumo::converter {

// Confines the calling process, keeping descriptor `socket`; memory_bytes is the decoding
// memory the worker's address space may add to its size now. Fails with the step that
// failed.
Status ConfineWorker(int socket, std::size_t memory_bytes);

}  // namespace lumo::converter
