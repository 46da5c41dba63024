// One listening socket, on one address of a --listen or --tls-listen, and the
// libmicrohttpd daemon that serves it: one thread per connection, up to a connection
// limit, with an idle timeout. A host name gives one listener for each address it
// resolves to. The socket is bound first (BindListener, as root under --user), the daemon
// started on it later (Listener). Created and stopped by the main thread only.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "host/options.h"
#include "host/response.h"
#include "host/server.h"

namespace lumo::host {

// TLS 1.2 and 1.3 only, AEAD ciphers with ECDHE key exchange (or TLS 1.3's own).
inline constexpr const char* kDefaultTlsPriorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";

struct TlsCredentials {
  std::string cert_pem;
  std::string key_pem;
  std::string priorities = kDefaultTlsPriorities;  // a GnuTLS priority string
};

struct ConnectionLimits {
  unsigned max_connections = 256;
  unsigned timeout_seconds = 30;
};

// One address to bind.
struct ListenAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
  bool v6_only = false;  // an IPv6 address beside others: it leaves IPv4 to them
};

// Every address of spec: its numeric address, or each one its host name resolves to
// (the resolver's order, repeats dropped). Throws StartError naming the listener when
// the name does not resolve.
std::vector<ListenAddress> ResolveListen(const ListenSpec& spec);

// Binds a socket to address as a listener does, then closes it: 0, or the errno of the
// socket or the bind. For --check.
int TryBind(const ListenAddress& address);

// The port of an address.
uint16_t PortOf(const ListenAddress& address);

// The text of a failed bind at where: errno's text, and for a port below 1024 refused
// for want of the right, the cure (CAP_NET_BIND_SERVICE, or root).
std::string BindFailure(const std::string& where, int error, uint16_t port);

// A socket bound to one address of a listener and listening, that no daemon serves yet.
struct BoundSocket {
  ListenSpec spec;
  FileDescriptor socket;
  int family = 0;
  std::string where;  // the listener's option, and the address for a host name's
  std::string bound;  // "127.0.0.1:8080", "[::1]:8080": the address and port bound
};

// Binds address (one of spec's) and listens. Throws StartError naming the listener and
// the address when any step fails.
BoundSocket BindListener(const ListenSpec& spec, const ListenAddress& address);

class Listener {
 public:
  // Starts the daemon on bound's socket. tls is needed for a TLS listener. Throws
  // StartError naming the listener and the address when it cannot start.
  Listener(BoundSocket bound, const TlsCredentials* tls, Server& server,
           const ConnectionLimits& limits);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // "http://127.0.0.1:8080", "https://[::1]:8443": the address and port actually bound.
  std::string Url() const;
  const ListenSpec& spec() const { return bound_.spec; }

  // Stops accepting connections; open connections go on being served.
  void Quiesce();
  // Stops the daemon: closes every connection and joins its threads.
  void Stop();

 private:
  BoundSocket bound_;  // its socket is ours until the daemon has started with it
  ListenerInfo info_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace lumo::host
