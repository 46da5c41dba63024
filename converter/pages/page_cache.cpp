#include "converter/pages/page_cache.h"

#include <future>
#include <mutex>
#include <unordered_map>

#include "platform/lru_cache.h"

namespace lumo::converter {
namespace {

struct PageKeyHash {
  std::size_t operator()(const PageKey& key) const noexcept {
    return FileStampHash()(key.stamp) * 31 + static_cast<std::size_t>(key.page);
  }
};

LruCache<PageKey, DecodedPage, PageKeyHash>& Kept() {
  static LruCache<PageKey, DecodedPage, PageKeyHash> cache(kDefaultDecodedPagesBytes);
  return cache;
}

// The decodings under way, so that a burst of tiles decodes its page once.
struct InFlight {
  std::mutex mutex;
  std::unordered_map<PageKey, std::shared_future<PageDecoding>, PageKeyHash> decodings;
};

InFlight& Decodings() {
  static InFlight in_flight;
  return in_flight;
}

PageDecoding Found(std::shared_ptr<const DecodedPage> page) {
  PageDecoding found;
  found.page = std::move(page);
  return found;
}

PageDecoding RunDecode(const std::function<PageDecoding()>& decode) {
  try {
    return decode();
  } catch (const std::exception& e) {
    return PageDecoding{nullptr, 500, std::string("decoding failed: ") + e.what()};
  } catch (...) {
    // The callers waiting for this decoding must hear of it whatever happened.
    return PageDecoding{nullptr, 500, "decoding failed"};
  }
}

}  // namespace

void SetDecodedPagesBudget(std::size_t bytes) { Kept().SetBudget(bytes); }
std::size_t DecodedPagesBudget() { return Kept().Budget(); }

PageDecoding FindOrDecodePage(const PageKey& key, std::int64_t read_start_ns,
                              const std::function<PageDecoding()>& decode) {
  if (auto kept = Kept().Find(key)) return Found(std::move(kept));
  InFlight& in_flight = Decodings();
  std::promise<PageDecoding> promise;
  {
    std::unique_lock lock(in_flight.mutex);
    if (auto it = in_flight.decodings.find(key); it != in_flight.decodings.end()) {
      std::shared_future<PageDecoding> pending = it->second;
      lock.unlock();
      return pending.get();
    }
    // A decoding that finished since the first look has put its page already.
    if (auto kept = Kept().Find(key)) return Found(std::move(kept));
    in_flight.decodings.emplace(key, promise.get_future().share());
  }
  PageDecoding outcome = RunDecode(decode);
  if (outcome.page && !IsRacy(key.stamp, read_start_ns)) {
    Kept().Put(key, outcome.page, outcome.page->pixels.bytes);
  }
  {
    std::lock_guard lock(in_flight.mutex);
    in_flight.decodings.erase(key);
  }
  promise.set_value(outcome);
  return outcome;
}

}  // namespace lumo::converter
