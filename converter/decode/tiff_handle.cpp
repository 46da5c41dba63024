/*
 * Opens libtiff on a descriptor through client procs that all receive the handle's State. State's
 * offset serves as libtiff's file position, and each read goes through pread at that offset.
 * Writes fail, closing leaves the descriptor alone, and mapping is refused. Error and warning
 * handlers put libtiff's messages into the same State, with counts, the first and the latest
 * error, and a capped list. Open returns the first error when libtiff cannot open the file, and
 * the destructor closes libtiff's handle.
 */
#include "converter/decode/tiff_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>

namespace lumo::converter {
namespace {

using State = TiffHandle::State;

// Messages a handle keeps (a damaged fax page warns once a line).
constexpr size_t kMaxKept = 64;

// Past 64 messages, text is dropped while the counters keep counting, so MessageCount can exceed
// what Message can return.
void Keep(State& state, std::string text) {
  if (state.messages.size() < kMaxKept) state.messages.push_back(std::move(text));
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* state = static_cast<State*>(handle);
  tmsize_t done = 0;
  // pread may return short, so the read loops. EINTR is retried, and 0 (end of file) ends the read
  // with fewer bytes done.
  while (done < size) {
    ssize_t n = pread(state->fd, static_cast<char*>(buffer) + done, static_cast<size_t>(size - done),
                      static_cast<off_t>(state->offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  // Only State's offset advances; the descriptor's own offset is never used.
  state->offset += static_cast<toff_t>(done);
  return done;
}

// The handle is opened read-only, so every write fails.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t FileSize(thandle_t handle) {
  struct stat st {};
  // A failing fstat reports size 0.
  if (fstat(static_cast<State*>(handle)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* state = static_cast<State*>(handle);
  switch (whence) {
    case SEEK_SET:
      state->offset = offset;
      break;
    case SEEK_CUR:
      state->offset += offset;
      break;
    case SEEK_END:
      state->offset = FileSize(handle) + offset;
      break;
    default:
      // An unknown whence returns −1 and leaves the offset as it was.
      return static_cast<toff_t>(-1);
  }
  return state->offset;
}

int CloseProc(thandle_t) { return 0; }  // the descriptor belongs to the caller

int MapProc(thandle_t, void**, toff_t*) { return 0; }  // no memory mapping
void UnmapProc(thandle_t, void*, toff_t) {}

std::string MessageText(const char* module, const char* fmt, va_list ap) {
  char buffer[512];
  // vsnprintf cuts longer messages to 511 characters.
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  return std::string(module ? module : "libtiff") + ": " + buffer;
}

int KeepError(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* state = static_cast<State*>(user_data);
  const std::string text = MessageText(module, fmt, ap);
  // The first error is set once; the latest is replaced on each error.
  if (state->errors == 0) state->first_error = text;
  state->latest_error = text;
  Keep(*state, text);
  ++state->errors;
  return 1;
}

int KeepWarning(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* state = static_cast<State*>(user_data);
  Keep(*state, MessageText(module, fmt, ap));
  ++state->warnings;
  return 1;
}

}  // namespace

StatusOr<std::unique_ptr<TiffHandle>> TiffHandle::Open(int fd) {
  // The handlers keep &handle->state_. Because the TiffHandle is on the heap, that address stays
  // valid while the unique_ptr is moved.
  std::unique_ptr<TiffHandle> handle(new TiffHandle);
  handle->state_.fd = fd;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                     TIFFOpenOptionsFree);
  if (!options) return Status::Error("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &handle->state_);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepWarning, &handle->state_);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxTiffAllocation));
  // "m": no memory mapping (the client procs read with pread).
  handle->tif_ = TIFFClientOpenExt("image", "rm", &handle->state_, ReadProc, WriteProc, SeekProc,
                                   CloseProc, FileSize, MapProc, UnmapProc, options.get());
  // On failure the handle is freed on return, and its destructor skips TIFFClose because tif_ is
  // null.
  if (!handle->tif_) {
    return Status::Error(handle->state_.first_error.empty() ? "not a readable TIFF file"
                                                            : handle->state_.first_error);
  }
  return handle;
}

const std::string& TiffHandle::Message(int index) const {
  static const std::string none;
  if (state_.messages.empty()) return none;
  // The index is clamped to the last kept message: with 70 reported and 64 kept, Message(66)
  // returns message 63. A negative index also becomes the last one.
  return state_.messages[std::min(static_cast<size_t>(index), state_.messages.size() - 1)];
}

TiffHandle::~TiffHandle() {
  if (tif_) TIFFClose(tif_);
}

}  // namespace lumo::converter
