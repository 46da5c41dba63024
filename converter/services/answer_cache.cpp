/*
 * Kept answers live in one process-wide LRU cache built on first use with the default budget.
 * FillKeptAnswer copies a kept entry into a reply, and KeepAnswer stores an immutable shared copy
 * charged by the sizes of its strings. The budget and count functions act on that same cache.
 */
#include "converter/services/answer_cache.h"

#include <functional>
#include <memory>

#include "platform/lru_cache.h"

namespace lumo::converter {
namespace {

struct AnswerKeyHash {
  std::size_t operator()(const AnswerKey& key) const noexcept {
    // Combines stamp, page and canonical request with a factor of 31; keys compare equal through
    // AnswerKey's defaulted ==.
    return (FileStampHash()(key.stamp) * 31 + static_cast<std::size_t>(key.page)) * 31 +
           std::hash<std::string>()(key.canonical);
  }
};

struct KeptAnswer {
  std::string content_type;
  std::string body;
  std::string reason;
};

LruCache<AnswerKey, KeptAnswer, AnswerKeyHash>& Kept() {
  static LruCache<AnswerKey, KeptAnswer, AnswerKeyHash> cache(kDefaultTileCacheBytes);
  return cache;
}

}  // namespace

void SetTileCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }
std::size_t TileCacheBudget() { return Kept().Budget(); }
CacheCounts TileCacheCounts() { return Kept().Counts(); }

bool FillKeptAnswer(const AnswerKey& key, PictureReply& reply) {
  const std::shared_ptr<const KeptAnswer> kept = Kept().Find(key);
  if (!kept) return false;
  reply.content_type = kept->content_type;
  reply.body = kept->body;
  reply.reason = kept->reason;
  return true;
}

void KeepAnswer(const AnswerKey& key, std::int64_t read_start_ns, const PictureReply& reply) {
  const std::size_t bytes =
      key.canonical.size() + reply.content_type.size() + reply.body.size() + reply.reason.size();
  // The charge includes the key's text. With the default 64 MiB budget, the limit is 16 MiB; with
  // a budget of 0, any answer of at least one byte is refused.
  if (bytes > TileCacheBudget() / 4 || IsRacy(key.stamp, read_start_ns)) return;
  Kept().Put(key, std::make_shared<const KeptAnswer>(
                      KeptAnswer{reply.content_type, reply.body, reply.reason}),
             bytes);
}

}  // namespace lumo::converter
