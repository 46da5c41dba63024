// What a cache checks before it trusts what it read from a file or directory: the
// entry's identity (device, inode) and state (size, modification and change times in
// nanoseconds), and the rule for reads made too soon after a change. Safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/clock.h"

namespace lumo {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

struct FileStampHash {
  std::size_t operator()(const FileStamp& s) const noexcept;
};

// File systems stamp changes from a clock of limited resolution (the kernel's coarse
// clock, a few milliseconds; whole seconds or more on some network mounts). A change made
// within this window of a read may share its stamp with the state before it.
inline constexpr std::int64_t kTimestampGranularityNs = 1'000'000'000;

FileStamp StampOf(const struct stat& st);

// True when what was read at read_start_ns (taken before the read) may miss a change
// carrying the same stamp: the entry changed (mtime or ctime) less than
// kTimestampGranularityNs before that moment, or carries a time after it. Such a read
// serves the request that made it and is not kept.
bool IsRacy(const FileStamp& stamp, std::int64_t read_start_ns);

}  // namespace lumo
