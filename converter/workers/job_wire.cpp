/*
 * Moves one frame over a worker socket. SendFrame puts the fixed head in front of the payload and
 * writes everything in as many sends as it takes, attaching the descriptor to the first send only.
 * ReceiveFrame reads the head, checks it, then reads exactly the payload's length. Both reads
 * share one deadline, which is checked before each recvmsg, so a peer that trickles bytes still
 * times out when the whole frame is late.
 */
#include "converter/workers/job_wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace lumo::converter {
namespace {

// Copied onto the wire byte for byte and back, so this layout is the protocol's head.
struct Head {
  std::uint32_t magic = kWireMagic;
  std::uint16_t version = kWireVersion;
  std::uint16_t kind = 0;
  std::uint32_t length = 0;
};

using Clock = std::chrono::steady_clock;

// Waits until socket can be read; false when the deadline passed first.
bool WaitReadable(int socket, Clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // Each poll waits at most a minute, and the loop then works out what is left, so a
      // three-minute deadline takes three rounds. Rounding up makes 0.4 ms left wait 1 ms rather
      // than 0, which would make poll return at once and spin.
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd wanted{socket, POLLIN, 0};
    const int ready = poll(&wanted, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read that follows reports it
  }
}

// Reads size bytes into out by the deadline; the first read also takes a passed
// descriptor into fd.
Received ReadExactly(int socket, char* out, std::size_t size, Clock::time_point deadline,
                     Descriptor* fd) {
  std::size_t done = 0;
  while (done < size) {
    if (!WaitReadable(socket, deadline)) return Received::kTimedOut;
    iovec part{out + done, size - done};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    // MSG_DONTWAIT keeps a wake with nothing to read from blocking past the deadline, because
    // EAGAIN goes back to the poll. MSG_CMSG_CLOEXEC marks a received descriptor close-on-exec.
    const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Received::kClosed;
    if (fd) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
          *fd = Descriptor(passed);
        }
      }
      // A descriptor arrives only with a frame's first byte, so the later reads ask for none.
      fd = nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  return Received::kFrame;
}

bool SendAll(int socket, const char* data, std::size_t size, int fd) {
  while (size > 0) {
    iovec part{const_cast<char*>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // The descriptor rides only the first sendmsg; the rest of a partly sent frame goes without
    // it, so the peer gets one copy.
    fd = -1;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool SendFrame(int socket, JobKind kind, std::string_view payload, int fd) {
  Head head;
  head.kind = static_cast<std::uint16_t>(kind);
  head.length = static_cast<std::uint32_t>(payload.size());
  std::string frame(reinterpret_cast<const char*>(&head), sizeof head);
  frame += payload;
  return SendAll(socket, frame.data(), frame.size(), fd);
}

Received ReceiveFrame(int socket, Frame& frame, Clock::time_point deadline) {
  Head head;
  // Cleared first, so a frame that arrives without a descriptor never keeps the previous frame's.
  frame.fd = Descriptor();
  Received got = ReadExactly(socket, reinterpret_cast<char*>(&head), sizeof head, deadline, &frame.fd);
  if (got != Received::kFrame) return got;
  // Checked before the resize, so a head naming a huge length cannot make the reader allocate more
  // than kMaxPayloadBytes.
  if (head.magic != kWireMagic || head.version != kWireVersion || head.length > kMaxPayloadBytes) {
    return Received::kMalformed;
  }
  frame.kind = static_cast<JobKind>(head.kind);
  frame.payload.resize(head.length);
  return ReadExactly(socket, frame.payload.data(), head.length, deadline, nullptr);
}

}  // namespace lumo::converter
