// The places inside extensions that one client address may hold at once, so that one
// client (or a few) cannot take every place of --threads and make everyone else wait. A
// request beyond its client's share waits for one of that client's own places, at most
// a given time. Safe from every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "host/restrictions.h"

namespace lumo::host {

class ClientPlaces {
 public:
  explicit ClientPlaces(unsigned per_client) : per_client_(per_client) {}
  ClientPlaces(const ClientPlaces&) = delete;
  ClientPlaces& operator=(const ClientPlaces&) = delete;

  // Takes one of the client's places, waiting at most `wait`; false when none came free.
  bool Take(const IpAddress& client, std::chrono::milliseconds wait);
  void Give(const IpAddress& client);

 private:
  const unsigned per_client_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<IpAddress, unsigned> held_;  // guarded by mutex_; no entry for 0
};

// One place of a client while it is held.
class ClientPlace {
 public:
  ClientPlace(ClientPlaces& places, const IpAddress& client, std::chrono::milliseconds wait)
      : places_(places), client_(client), taken_(places.Take(client, wait)) {}
  ~ClientPlace() {
    if (taken_) places_.Give(client_);
  }
  ClientPlace(const ClientPlace&) = delete;
  ClientPlace& operator=(const ClientPlace&) = delete;

  bool taken() const { return taken_; }

 private:
  ClientPlaces& places_;
  const IpAddress client_;
  const bool taken_;
};

}  // namespace lumo::host
