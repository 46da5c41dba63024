// A libtiff handle on an open descriptor, as every libtiff use of the converter opens
// it: reads with pread only (the descriptor's offset is left alone and the descriptor
// stays open), no memory mapping, no single allocation over kMaxTiffAllocation, and
// libtiff's errors and warnings caught per handle (never through its process-wide
// handlers), so that each request sees only its own. One handle serves one thread.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace lumo::converter {

// The most libtiff may allocate at once for one handle (a strip, a tile, a colour map).
inline constexpr std::uint64_t kMaxTiffAllocation = 256ull << 20;

class TiffHandle {
 public:
  // Opens the TIFF file on fd (never a null handle); fails with libtiff's first error, or
  // "not a readable TIFF file" when libtiff gave none, when it cannot.
  static StatusOr<std::unique_ptr<TiffHandle>> Open(int fd);
  ~TiffHandle();
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;

  TIFF* get() const { return tif_; }
  // How many errors libtiff reported on this handle so far, and the first of them
  // ("module: message"); empty when none.
  int ErrorCount() const { return state_.errors; }
  const std::string& FirstError() const { return state_.first_error; }
  // The latest error libtiff reported; empty when none.
  const std::string& LatestError() const { return state_.latest_error; }
  // Errors and warnings together (a decoder warns of data it had to guess at), and the
  // one numbered `index` from 0 (the last one kept when the handle kept no more).
  int MessageCount() const { return state_.errors + state_.warnings; }
  const std::string& Message(int index) const;

  struct State {
    int fd = -1;
    toff_t offset = 0;
    int errors = 0;
    std::string first_error;
    std::string latest_error;
    int warnings = 0;
    std::vector<std::string> messages;  // the first kMaxKept of them
  };

 private:
  TiffHandle() = default;
  State state_;
  TIFF* tif_ = nullptr;
};

}  // namespace lumo::converter
