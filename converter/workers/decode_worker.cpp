// pixconv-decoder: one decode worker (converter/README.md, "Decode workers"). Started by
// the converter with its socket on descriptor 3 and "--memory=BYTES", the decoding
// memory its address space may add; it starts libvips, warms its decoders up
// (warm_up.h), confines itself (confinement.h), says it is ready, then runs one job after
// another until the converter closes the socket. Exit status 3: it ran out of memory; 2: a frame out of
// protocol; 1: it could not start or be confined.
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>

#include <malloc.h>
#include <vips/vips.h>
#include <vips/vector.h>

#include <cstdlib>
#include <ctime>

#include "converter/pages/pixel_memory.h"
#include "converter/render/render.h"
#include "converter/workers/confinement.h"
#include "converter/workers/job_wire.h"
#include "converter/workers/sealed_memory.h"
#include "converter/workers/warm_up.h"
#include "converter/workers/worker_jobs.h"
#ifdef LUMO_TEST_HOOKS
#include "converter/workers/test_faults.h"
#endif

namespace {

constexpr int kSocket = 3;

using lumo::converter::Frame;
using lumo::converter::JobKind;
using lumo::converter::Received;

int Serve() {
  for (;;) {
    Frame job;
    const Received got =
        ReceiveFrame(kSocket, job, std::chrono::steady_clock::time_point::max());
    if (got == Received::kClosed) return 0;
    if (got != Received::kFrame) return 2;
#ifdef LUMO_TEST_HOOKS
    lumo::converter::CommitTestFault(job.fd.get());
#endif
    lumo::converter::JobReply reply;
    try {
      reply = lumo::converter::RunJob(job);
    } catch (const lumo::converter::WireError&) {
      return 2;
    } catch (const std::bad_alloc&) {
      return 3;
    }
    if (!SendFrame(kSocket, job.kind, reply.payload, reply.memory.get())) return 0;
  }
}

// The decoding memory "--memory=BYTES" names; 0 when absent.
std::size_t MemoryOf(int argc, char** argv) {
  constexpr std::string_view kMemory = "--memory=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(kMemory)) return std::strtoull(argv[i] + kMemory.size(), nullptr, 10);
  }
  return 0;
}

int Fail(const std::string& what) {
  const std::string line = "pixconv-decoder: " + what + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena for every thread: an arena of its own reserves address space, and
  // shrinking one reads /proc, which the filter forbids.
  mallopt(M_ARENA_MAX, 1);
  // A job's buffers (rows, strips, libvips's regions) come from the heap, and up to 64 MB
  // freed at its top stays for the next job: mapped afresh each job, every page of them
  // was faulted in and zeroed again, a quarter more time for a large page's thumbnail.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Decoded pixels are made in memory files, handed on as they are.
  lumo::converter::SetPixelAllocator(lumo::converter::MemoryFilePixels);
  // libvips finds its loadable modules (HEIF, JPEG XL, ImageMagick, PDF, slide formats)
  // below its prefix: none is loaded. A worker decodes TIFF, JPEG, PNG and GIF, which
  // libvips reads itself; a module is code a hostile file could reach, and loading them
  // took 15 ms of each worker's start.
  setenv("VIPSHOME", "/nonexistent", 1);
  const lumo::Status started = lumo::converter::StartVips();
  if (!started.ok()) return Fail(started.message());
  // libvips's vector code compiles into a file it creates in the temporary folder: the
  // worker runs libvips's plain code instead, and opens no path.
  vips_vector_set_enabled(FALSE);
  // The local time zone is read now (colour profiles stamp their date), not from
  // /etc/localtime while decoding.
  tzset();
  lumo::converter::WarmUpDecoders();
#ifdef LUMO_TEST_HOOKS
  lumo::converter::ArmTestFaults();
#endif
  const lumo::Status confined = lumo::converter::ConfineWorker(kSocket, MemoryOf(argc, argv));
  if (!confined.ok()) return Fail("cannot be confined: " + confined.message());
  if (!SendFrame(kSocket, JobKind::kReady, "")) return 0;
  return Serve();
}
