// A stored page decoded whole, as shown (square pixels, turned as its file says), with
// its reductions, through the decoded-page cache: what the image service cuts its
// answers from and the picture service its thumbnails. The page is decoded as large as
// the cache can keep it with its reductions and the decoding memory can decode it
// (reduced by a whole factor when it is larger), at most once at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "converter/decode/tiff_pages.h"
#include "converter/pages/page_cache.h"

namespace lumo::converter {

struct PageToDecode {
  int fd = -1;  // the stored file, open
  std::optional<TiffPageInfo> tiff;  // none for a JPEG, PNG or GIF picture
  int subifd = -1;  // the SubIFD of tiff->directory that holds it (RenderPlan::subifd)
  std::uint32_t width = 0, height = 0;  // as shown
  int bands = 0;  // a picture's, as stored
  PageKey key;
  std::int64_t opened_at_ns = 0;  // the wall clock before the file was opened
};

// The page kept or decoded; 413 when no reduction fits the budgets, 500 or 503 as
// FindOrDecodePage answers.
PageDecoding DecodeShownPage(const PageToDecode& page);

}  // namespace lumo::converter
