#include "converter/workers/test_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumo::converter {
namespace {

bool armed = false;
constexpr std::string_view kMarker = "LUMO-FAULT:";

// The fault the file's last bytes name; empty when none.
std::string FaultOf(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size < 32) return {};
  char tail[32];
  if (pread(fd, tail, sizeof tail, status.st_size - 32) != 32) return {};
  const std::string_view text(tail, sizeof tail);
  const size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string fault(text.substr(at + kMarker.size()));
  while (!fault.empty() && (fault.back() == '\n' || fault.back() == '\0')) fault.pop_back();
  return fault;
}

[[noreturn]] void Segfault() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

// Takes memory a mebibyte at a time until the limit refuses it (or 64 GiB are taken).
[[noreturn]] void AllocatePastLimit() {
  std::vector<char*> blocks;
  for (int i = 0; i < 65536; ++i) {
    char* block = static_cast<char*>(std::malloc(1 << 20));
    if (!block) std::_Exit(3);
    std::memset(block, 1, 1 << 20);
    blocks.push_back(block);
  }
  std::abort();
}

}  // namespace

void ArmTestFaults() {
  const char* value = std::getenv("LUMO_TEST_DECODER_FAULTS");
  armed = value && std::string_view(value) == "1";
}

void CommitTestFault(int fd) {
  if (!armed || fd < 0) return;
  const std::string fault = FaultOf(fd);
  if (fault.empty()) return;
  // Each forbidden call that returns (no filter: a sanitizer build) ends the worker too.
  if (fault == "segfault") Segfault();
  if (fault == "socket") socket(AF_INET, SOCK_STREAM, 0);
  if (fault == "execve") {
    char* const none[] = {nullptr};
    execve("/bin/true", none, none);
  }
  if (fault == "open") open("/etc/passwd", O_RDONLY);
  if (fault == "memory") AllocatePastLimit();
  if (fault == "spin") {
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  std::abort();
}

}  // namespace lumo::converter
