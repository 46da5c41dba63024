/*
 * Builds the stamp a cache compares from a stat result, with both times in nanoseconds. It also
 * hashes stamps for unordered containers and decides whether a read came too close to a change to
 * be kept.
 */
#include "platform/file_stamp.h"

#include <time.h>

#include <algorithm>

namespace lumo {
namespace {

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::size_t FileStampHash::operator()(const FileStamp& s) const noexcept {
  std::size_t h = std::hash<std::uint64_t>()(s.inode);
  for (std::uint64_t part : {s.device, static_cast<std::uint64_t>(s.size),
                             static_cast<std::uint64_t>(s.mtime_ns),
                             static_cast<std::uint64_t>(s.ctime_ns)}) {
    h ^= std::hash<std::uint64_t>()(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

FileStamp StampOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// With a read started at 10 s, a change stamped 9.5 s is racy (9.5 > 10 − 1), one stamped 8.9 s is
// not, and any time after 10 s is.
bool IsRacy(const FileStamp& stamp, std::int64_t read_start_ns) {
  const std::int64_t changed = std::max(stamp.mtime_ns, stamp.ctime_ns);
  return changed > read_start_ns - kTimestampGranularityNs;
}

}  // namespace lumo
