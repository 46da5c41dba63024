/*
 * Counts the places each client address holds in held_, under mutex_; Take waits on freed_ until
 * its client holds fewer than per_client_.
 */
#include "host/client_places.h"

namespace lumo::host {

bool ClientPlaces::Take(const IpAddress& client, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const bool free = freed_.wait_for(lock, wait, [this, &client] {
    auto it = held_.find(client);
    return it == held_.end() || it->second < per_client_;
  });
  if (free) ++held_[client];
  return free;
}

void ClientPlaces::Give(const IpAddress& client) {
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(client);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
  }
  // Every waiter is woken, since each one waits on the count of its own client.
  freed_.notify_all();
}

}  // namespace lumo::host
