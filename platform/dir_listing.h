// The names in one directory, read by one scan and sorted as the enumeration lists them
// (FileNameLess), with the stamp the directory carried when the scan began. Immutable
// once built, so any number of threads may read one listing at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_stamp.h"
#include "util/clock.h"

namespace lumo {

class DirectoryListing {
 public:
  // Reads every name of the open directory dir_fd (which this leaves open), "." and ".."
  // included. Null when the directory cannot be read.
  static std::shared_ptr<const DirectoryListing> Scan(int dir_fd);

  // The directory's stamp, taken just before its names were read.
  const FileStamp& stamp() const { return stamp_; }
  // Whether the scan may have missed a change that left the stamp as it is (IsRacy), or
  // ended early on a read error: such a listing serves one request and is not kept.
  bool Trusted() const { return trusted_; }
  // A steady-clock reading taken before the scan began, in nanoseconds.
  std::int64_t started_ns() const { return started_ns_; }

  std::size_t size() const { return starts_.size() - 1; }
  std::string_view name(std::size_t i) const {
    return std::string_view(names_).substr(starts_[i], starts_[i + 1] - starts_[i]);
  }
  // The bytes the listing takes in memory.
  std::size_t Bytes() const;

  // The names matching the pattern (MatchesFilePattern), in order. Only names that
  // begin with the pattern's literal part (up to its first wildcard), letter case aside,
  // are tried: a binary search finds them.
  std::vector<std::string_view> Matching(std::string_view pattern) const;

 private:
  DirectoryListing() = default;

  FileStamp stamp_;
  bool trusted_ = false;
  std::int64_t started_ns_ = 0;
  std::string names_;                 // every name, one after another
  std::vector<std::size_t> starts_;  // where each name begins, and the end of the last
};

}  // namespace lumo
