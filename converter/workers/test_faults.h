// Test builds only: faults a decode worker commits on purpose, so that the tests can
// show that each one costs the worker and never the host. With
// LUMO_TEST_DECODER_FAULTS=1 in the worker's environment, a job whose file ends in
// "LUMO-FAULT:" and a fault's name commits it before decoding: segfault, socket,
// execve, open (the system calls its filter forbids), memory (allocates past its
// limit) or spin (never answers).
#pragma once

namespace lumo::converter {

// Reads the switch from the environment; call before the worker is confined.
void ArmTestFaults();

// Commits the fault the file on fd names, if the switch is on.
void CommitTestFault(int fd);

}  // namespace lumo::converter
