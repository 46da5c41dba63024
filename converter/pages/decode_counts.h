// How many decodings ran and how long they took, by path: a page or stored level decoded
// whole for the decoded-page cache, a region of a tiled level read from the tiles under
// it, a page rendered straight to a picture (decoded, scaled and encoded; nothing kept).
// Counted in relaxed atomics when a decoding ends, however it ends: counting takes no
// lock. Safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace lumo::converter {

enum class DecodePath { kPage, kRegion, kPicture };

inline constexpr std::array<DecodePath, 3> kDecodePaths = {DecodePath::kPage, DecodePath::kRegion,
                                                           DecodePath::kPicture};

// "page", "region", "picture".
std::string_view DecodePathName(DecodePath path);

struct DecodeCount {
  std::uint64_t decodings = 0;
  std::chrono::nanoseconds time{0};
};

DecodeCount DecodeCountOf(DecodePath path);

// One decoding of the path, counted with its time when this ends.
class TimedDecoding {
 public:
  explicit TimedDecoding(DecodePath path);
  ~TimedDecoding();
  TimedDecoding(const TimedDecoding&) = delete;
  TimedDecoding& operator=(const TimedDecoding&) = delete;

 private:
  DecodePath path_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace lumo::converter
