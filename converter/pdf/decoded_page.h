// A page that goes into a PDF decoded, as the converter's pictures show it (scaled to
// square pixels, turned): its shape, known before it is decoded, and its samples, decoded
// when the PDF is written within the decoding memory budget (converter/pages/decode_memory.h)
// and given up at once. Safe from any thread; each call works on the caller's descriptor.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "converter/decode/stored_page.h"

namespace lumo::converter {

// A page that cannot be decoded: the status the answer takes (413, 500, 503) and the
// reason for the log.
class PageFailure : public std::runtime_error {
 public:
  PageFailure(int status, const std::string& reason) : std::runtime_error(reason), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The image a decoded page makes: 8-bit gray or RGB samples (alpha left out), or a
// bilevel page as 1-bit gray; rows padded to whole bytes.
struct DecodedShape {
  std::uint32_t width = 0, height = 0;
  int components = 1;
  int bits = 8;
  double dpi = 72;  // the same along both axes
};

// The shape of a TIFF page (kind kTiff) or of a JPEG, PNG or GIF picture (page 0) open on
// fd; throws PageFailure (413) for a page over the decoding limits, (500) for a picture
// that cannot be read.
DecodedShape DecodedShapeOf(int fd, const StoredPage& page);

// The page's samples in that shape; throws PageFailure when it cannot be decoded or no
// room in the budget is found in time.
std::string DecodePageSamples(int fd, const StoredPage& page, const DecodedShape& shape);

}  // namespace lumo::converter
