#include "platform/listing_cache.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/lru_cache.h"

namespace lumo {
namespace {

using ListingPtr = std::shared_ptr<const DirectoryListing>;

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

LruCache<std::string, DirectoryListing, PathHash>& Kept() {
  static LruCache<std::string, DirectoryListing, PathHash> cache(kDefaultListingCacheBytes);
  return cache;
}

// The kept listing of the directory when it was scanned at the stamp seen.
ListingPtr KeptListing(const std::string& directory, const FileStamp& seen) {
  ListingPtr kept = Kept().Find(directory);
  return kept && kept->stamp() == seen ? kept : nullptr;
}

// The scans running now, one per directory, and the last result of each for the
// requests that waited for it. Touched only by requests that found no kept listing.
struct ScanBoard {
  struct Scan {
    bool running = false;
    int waiters = 0;
    ListingPtr last;  // the latest result, while requests wait
  };
  std::mutex mutex;
  std::condition_variable done;
  std::unordered_map<std::string, Scan> scans;  // guarded by mutex
};

ScanBoard& Board() {
  static ScanBoard board;
  return board;
}

// Scans the directory, unless another request is scanning it: then waits, and takes that
// scan's result when it began after this request did (it then shows every change
// made before), or a listing kept meanwhile for the stamp seen. Otherwise scans itself.
ListingPtr ScanOnce(const std::string& directory, int dir_fd, const FileStamp& seen,
                    std::int64_t request_started_ns) {
  ScanBoard& board = Board();
  std::unique_lock lock(board.mutex);
  ScanBoard::Scan* scan = &board.scans[directory];  // nodes stay put while in use
  while (scan->running) {
    ++scan->waiters;
    board.done.wait(lock);
    --scan->waiters;
    ListingPtr usable = scan->last && scan->last->started_ns() > request_started_ns
                            ? scan->last
                            : KeptListing(directory, seen);
    if (usable) {
      if (!scan->running && scan->waiters == 0) board.scans.erase(directory);
      return usable;
    }
  }
  scan->running = true;
  lock.unlock();
  ListingPtr listing;
  try {
    listing = DirectoryListing::Scan(dir_fd);
    if (listing && listing->Trusted()) {
      Kept().Put(directory, listing, listing->Bytes() + directory.size());
    }
  } catch (...) {  // out of memory: let the waiters scan for themselves
    lock.lock();
    scan->running = false;
    board.done.notify_all();
    if (scan->waiters == 0) board.scans.erase(directory);
    throw;
  }
  lock.lock();
  scan->running = false;
  if (scan->waiters == 0) {
    board.scans.erase(directory);
  } else {
    scan->last = listing;
    board.done.notify_all();
  }
  return listing;
}

}  // namespace

void SetListingCacheBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t ListingCacheBudget() { return Kept().Budget(); }

ListingPtr CurrentListing(const std::string& directory, int dir_fd) {
  const std::int64_t started = SteadyClockNs();
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return nullptr;
  const FileStamp seen = StampOf(st);
  if (ListingPtr kept = KeptListing(directory, seen)) return kept;
  return ScanOnce(directory, dir_fd, seen, started);
}

}  // namespace lumo
