// The open connections of every listener, for limits that libmicrohttpd does not keep
// itself: at most N connections per client address (exempt networks aside), a deadline
// for each request head, counted from the accept or from the end of the previous answer
// on a kept-alive connection, and one for the request's body, counted from the end of
// its head (libmicrohttpd's idle timeout restarts with every byte, so a body sent a byte
// at a time would hold its connection for ever). A watchdog thread shuts down the socket
// of a connection past its deadline; the connection's own thread then closes it
// without an answer. Safe from every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/restrictions.h"

namespace lumo::host {

struct ConnectionPolicy {
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds body_timeout{30'000};
  unsigned max_per_address = 64;
  std::vector<Network> exempt;  // addresses without a per-address limit
};

class ConnectionTable {
 public:
  struct Entry;  // one open connection

  explicit ConnectionTable(ConnectionPolicy policy);
  ~ConnectionTable();  // stops the watchdog
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Whether one more connection from this address stays within the per-address limit.
  bool MayAccept(const IpAddress& address);

  // A connection was accepted on socket fd: counts it, starts its head deadline. The
  // entry stays valid until Close, which must come before fd is closed.
  Entry* Open(int fd, const IpAddress& address);
  void Close(Entry* entry);

  // The request head is in: the body's deadline starts. Takes no lock.
  void HeadArrived(Entry* entry);
  // The whole request is in: no deadline while it is served. Takes no lock.
  void BodyArrived(Entry* entry);
  // The answer is out and the connection stays open: the next head's deadline starts.
  // Takes no lock.
  void AwaitHead(Entry* entry);

 private:
  using Clock = std::chrono::steady_clock;

  static int64_t DeadlineAfter(std::chrono::milliseconds timeout);
  bool IsExempt(const IpAddress& address) const;
  void Watch();

  const ConnectionPolicy policy_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Entry> entries_;
  std::map<IpAddress, unsigned> per_address_;
  std::thread watchdog_;  // last: starts once the rest is built
};

struct ConnectionTable::Entry {
  Entry(int descriptor, const IpAddress& peer, int64_t head_deadline)
      : fd(descriptor), address(peer), deadline(head_deadline) {}

  const int fd;
  const IpAddress address;
  std::list<Entry>::iterator self;
  // Steady-clock nanoseconds; 0: not reading a head or a body. Written by the connection's thread,
  // read by the watchdog.
  std::atomic<int64_t> deadline;
};

}  // namespace lumo::host
