// The decode workers' frames (converter/README.md, "Decode workers"): over a Unix stream
// socket, each frame is a fixed head (magic, protocol version, job kind, payload length)
// and its payload, with at most one descriptor passed alongside its first byte
// (SCM_RIGHTS). Payloads are written and read by WireWriter and WireReader: fixed-size
// values as their bytes (both ends are the same build: the version in every head
// refuses any other), strings and lists with their length first. Each socket is used by
// one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "converter/decode/stored_file.h"

namespace lumo::converter {

inline constexpr std::uint32_t kWireMagic = 0x3157444Cu;  // "LDW1"
inline constexpr std::uint16_t kWireVersion = 1;
inline constexpr std::uint32_t kMaxPayloadBytes = 64u << 20;

// What a frame carries. A reply has the kind of its job.
enum class JobKind : std::uint16_t {
  kReady = 1,         // worker: started and confined, waiting for jobs (no payload)
  kMapPage = 2,       // page number -> PageMapping
  kListPages = 3,     // -> StatusOr<vector<TiffPageInfo>>
  kListLevels = 4,    // TiffPageInfo -> StatusOr<vector<TiffLevel>>
  kPictureHeader = 5, // -> bool, PictureHeader
  kRenderPage = 6,    // RenderPlan -> RenderOutcome, PNG bytes (memory file)
  kDecodePage = 7,    // RenderPlan -> RenderOutcome, PixelShape (memory file)
  kDecodePicture = 8, // -> RenderOutcome, PixelShape (memory file)
  kDecodeRegion = 9,  // TiffLevel, LevelRegion -> RenderOutcome, PixelShape (memory file)
  kStoredPages = 10,  // -> StatusOr<vector<StoredPage>> (a PDF's pages as stored)
};

struct Frame {
  JobKind kind = JobKind::kReady;
  std::string payload;
  Descriptor fd;  // the descriptor passed with it, if any
};

// Sends one frame, passing fd (left open) when it is not -1. False with errno set when
// the socket fails.
bool SendFrame(int socket, JobKind kind, std::string_view payload, int fd = -1);

enum class Received { kFrame, kClosed, kTimedOut, kMalformed };

// Receives one frame by the deadline (time_point::max(): waits for ever). kClosed: the
// peer closed its end (or the socket failed); kMalformed: a head of another protocol or
// version, or a payload over kMaxPayloadBytes.
Received ReceiveFrame(int socket, Frame& frame, std::chrono::steady_clock::time_point deadline);

// Thrown by WireReader for a payload shorter than what is read from it.
class WireError : public std::runtime_error {
 public:
  WireError() : std::runtime_error("a malformed frame") {}
};

class WireWriter {
 public:
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void Put(const T& value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void Put(const std::string& text) {
    Put(static_cast<std::uint32_t>(text.size()));
    bytes_ += text;
  }
  template <typename T>
  void Put(const std::vector<T>& items) {
    Put(static_cast<std::uint32_t>(items.size()));
    for (const T& item : items) Put(item);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void Get(T& value) {
    std::memcpy(&value, Take(sizeof value).data(), sizeof value);
  }
  // Any byte but 0 is true: a worker's reply is never trusted to hold a valid bool.
  void Get(bool& value) {
    std::uint8_t byte = 0;
    Get(byte);
    value = byte != 0;
  }
  void Get(std::string& text) {
    std::uint32_t size = 0;
    Get(size);
    text = std::string(Take(size));
  }
  template <typename T>
  void Get(std::vector<T>& items) {
    std::uint32_t count = 0;
    Get(count);
    if (count > bytes_.size()) throw WireError();
    items.assign(count, T{});
    for (T& item : items) Get(item);
  }

 private:
  std::string_view Take(std::size_t size) {
    if (size > bytes_.size()) throw WireError();
    const std::string_view taken = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return taken;
  }
  std::string_view bytes_;
};

}  // namespace lumo::converter
