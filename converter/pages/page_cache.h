// Decoded pages kept for the image service: a viewer asks for 10 to 30 tiles of one page
// at once, and each is cut from the page decoded once. Keyed by the file's identity and
// state (platform/file_stamp.h) and the page, so a file replaced, rewritten or touched is
// decoded again; a page read within the timestamp granularity of its file's last change
// serves the requests waiting for it and is not kept. Requests for a page that is being
// decoded wait for that decoding rather than decode it again. Process-wide, under a byte
// budget (least recently used evicted first); safe from any thread. A request's look-up
// counts once: a hit when it finds the page kept or shares the decoding under way, a
// miss when it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/pages/decode_memory.h"
#include "converter/pages/decoded_pixels.h"
#include "platform/file_stamp.h"
#include "platform/lru_cache.h"

namespace lumo::converter {

// Room for a few dozen fax pages or one large colour page.
inline constexpr std::size_t kDefaultDecodedPagesBytes = 256u << 20;

struct DecodedPage {
  DecodedPixels pixels;
  // Its halvings, largest first (converter/pages/pixel_pyramid.h).
  std::vector<DecodedPixels> reductions;
  // The page as shown at full size; larger than the pixels when a huge page was decoded
  // reduced.
  std::uint32_t full_width = 0, full_height = 0;
  // A page from damaged data, the rows libtiff did not reach left white: the strips (or
  // rows of tiles) in all and damaged, and libtiff's first error.
  int blocks = 0;
  int damaged_blocks = 0;
  std::string damage;

  // The bytes of the pixels and their reductions.
  std::size_t Bytes() const;
};

struct PageDecoding {
  std::shared_ptr<const DecodedPage> page;  // null on failure
  int status = 200;                         // 413, 500 or 503 on failure
  std::string error;
};

struct PageKey {
  FileStamp stamp;
  int page = 0;
  int level = 0;  // the stored level decoded (converter/decode/tiff_levels.h): 0 the page
  // A rectangle of the level read alone (in its pixels), or all 0 for the whole level.
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PageKey&) const = default;
};

// The page kept for the key (a hit), or null (uncounted: FindOrDecodePage's is the miss).
std::shared_ptr<const DecodedPage> FindDecodedPage(const PageKey& key);

// The budget in bytes; 0 turns the cache off and drops every page.
void SetDecodedPagesBudget(std::size_t bytes);
std::size_t DecodedPagesBudget();
CacheCounts DecodedPagesCounts();

// The page kept for the key, or the outcome of decode(deadline) (which runs at most once
// at a time per key; concurrent callers for the key wait for it and share its outcome).
// page_bytes: what the page will hold once decoded (DecodedPage::Bytes), reserved from the budget first
// (413 when it exceeds the budget; with the cache off, nothing is reserved). The deadline
// given to decode is kDecodeWait after the call. read_start_ns: the wall clock before the
// file was opened, for the racy-read rule.
PageDecoding FindOrDecodePage(const PageKey& key, std::int64_t read_start_ns,
                              std::uint64_t page_bytes,
                              const std::function<PageDecoding(Deadline)>& decode);

}  // namespace lumo::converter
