// Encoded images of the image service kept for repeated requests: viewers ask for the
// same tiles again and again, and a repeat costs a look-up. Keyed by the file's identity
// and state (platform/file_stamp.h), the page and the canonical request, so a file
// replaced, rewritten or touched is never answered from here; an image made from a file
// read within the timestamp granularity of its last change is not kept. Process-wide,
// under a byte budget (settings key "tilecache", least recently used evicted first); an
// image larger than a quarter of the budget is not kept, so that one large image never
// empties the cache of tiles. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/services/reply.h"
#include "platform/file_stamp.h"
#include "platform/lru_cache.h"

namespace lumo::converter {

// Room for about a thousand 512-pixel tiles.
inline constexpr std::size_t kDefaultTileCacheBytes = 64u << 20;

struct AnswerKey {
  FileStamp stamp;
  int page = 0;
  std::string canonical;  // "{region}/{size}/{rotation}/{quality}.{format}"
  bool operator==(const AnswerKey&) const = default;
};

// The budget in bytes; 0 turns the cache off and drops every image.
void SetTileCacheBudget(std::size_t bytes);
std::size_t TileCacheBudget();
// Each FillKeptAnswer is a hit or a miss.
CacheCounts TileCacheCounts();

// When an image is kept for the key: sets the reply's media type, body and reason (the
// damage note of the page it was cut from) as they were kept, and returns true. Returns
// false and leaves the reply alone otherwise.
bool FillKeptAnswer(const AnswerKey& key, PictureReply& reply);

// Keeps a copy of the reply's media type, body and reason for the key, unless the file
// was read too soon after its last change (read_start_ns: the wall clock before it was
// opened) or the body is larger than a quarter of the budget.
void KeepAnswer(const AnswerKey& key, std::int64_t read_start_ns, const PictureReply& reply);

}  // namespace lumo::converter
