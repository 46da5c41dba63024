#include "converter/pages/page_cache.h"

#include <future>
#include <mutex>
#include <unordered_map>

#include "converter/decode/decoder_failure.h"
#include "platform/lru_cache.h"

namespace lumo::converter {
namespace {

struct PageKeyHash {
  std::size_t operator()(const PageKey& key) const noexcept {
    std::size_t hash = FileStampHash()(key.stamp);
    for (std::size_t part : {static_cast<std::size_t>(key.page), static_cast<std::size_t>(key.level),
                             std::size_t{key.x}, std::size_t{key.y}, std::size_t{key.width},
                             std::size_t{key.height}}) {
      hash = hash * 31 + part;
    }
    return hash;
  }
};

LruCache<PageKey, DecodedPage, PageKeyHash>& Kept() {
  static LruCache<PageKey, DecodedPage, PageKeyHash> cache(kDefaultDecodedPagesBytes);
  return cache;
}

// The room of the decodings under way within the budget: kept pages make way for it.
MemoryBudget& InFlightRoom() {
  static MemoryBudget room(kDefaultDecodedPagesBytes);
  static const bool observed = [] {
    room.SetObserver([](std::size_t held) { Kept().SetReserved(held); });
    return true;
  }();
  (void)observed;
  return room;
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

PageDecoding RunDecode(const std::function<PageDecoding(Deadline)>& decode, Deadline deadline) {
  try {
    return decode(deadline);
  } catch (const DecoderFailure& e) {
    return PageDecoding{nullptr, e.status(), e.what()};
  } catch (const std::exception& e) {
    return PageDecoding{nullptr, 500, std::string("decoding failed: ") + e.what()};
  } catch (...) {
    // The callers waiting for this decoding must hear of it whatever happened.
    return PageDecoding{nullptr, 500, "decoding failed"};
  }
}

// Reserves the page's room, then decodes it.
PageDecoding DecodeInRoom(std::uint64_t page_bytes,
                          const std::function<PageDecoding(Deadline)>& decode) {
  const Deadline deadline = DecodeDeadline();
  if (DecodedPagesBudget() == 0) return RunDecode(decode, deadline);
  DecodeRoom room = ReserveRoom(InFlightRoom(), "decoded-page cache", page_bytes, deadline);
  if (room.status != 200) return PageDecoding{nullptr, room.status, room.reason};
  return RunDecode(decode, deadline);
}

}  // namespace

std::size_t DecodedPage::Bytes() const {
  std::size_t bytes = pixels.bytes;
  for (const DecodedPixels& reduction : reductions) bytes += reduction.bytes;
  return bytes;
}

std::shared_ptr<const DecodedPage> FindDecodedPage(const PageKey& key) {
  auto kept = Kept().Peek(key);
  if (kept) Kept().CountLookup(true);
  return kept;
}

void SetDecodedPagesBudget(std::size_t bytes) {
  InFlightRoom().SetLimit(bytes);
  Kept().SetBudget(bytes);
}
std::size_t DecodedPagesBudget() { return Kept().Budget(); }
CacheCounts DecodedPagesCounts() { return Kept().Counts(); }

PageDecoding FindOrDecodePage(const PageKey& key, std::int64_t read_start_ns,
                              std::uint64_t page_bytes,
                              const std::function<PageDecoding(Deadline)>& decode) {
  if (auto kept = FindDecodedPage(key)) return Found(std::move(kept));
  InFlight& in_flight = Decodings();
  std::promise<PageDecoding> promise;
  {
    std::unique_lock lock(in_flight.mutex);
    if (auto it = in_flight.decodings.find(key); it != in_flight.decodings.end()) {
      std::shared_future<PageDecoding> pending = it->second;
      lock.unlock();
      Kept().CountLookup(true);
      return pending.get();
    }
    // A decoding that finished since the first look has put its page already.
    if (auto kept = FindDecodedPage(key)) return Found(std::move(kept));
    in_flight.decodings.emplace(key, promise.get_future().share());
  }
  Kept().CountLookup(false);
  // The room is handed back before the page is put, so that the page fits where its
  // decoding's room was.
  PageDecoding outcome = DecodeInRoom(page_bytes, decode);
  if (outcome.page && !IsRacy(key.stamp, read_start_ns)) {
    Kept().Put(key, outcome.page, outcome.page->Bytes());
  }
  {
    std::lock_guard lock(in_flight.mutex);
    in_flight.decodings.erase(key);
  }
  promise.set_value(outcome);
  return outcome;
}

}  // namespace lumo::converter
