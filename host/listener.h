// One listening socket (--listen or --tls-listen) and the libmicrohttpd daemon that
// serves it: one thread per connection, up to a connection limit, with an idle
// timeout. Created and stopped by the main thread only.
#pragma once

#include <microhttpd.h>

#include <string>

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

class Listener {
 public:
  // Binds and listens, then starts the daemon. tls is needed for a TLS listener.
  // Throws StartError naming the listener when any step fails.
  Listener(const ListenSpec& spec, const TlsCredentials* tls, Server& server,
           const ConnectionLimits& limits);
  ~Listener();  // Stop()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // "http://127.0.0.1:8080", with the port actually bound.
  std::string Url() const;
  const ListenSpec& spec() const { return spec_; }

  // Stops accepting connections; open connections go on being served.
  void Quiesce();
  // Stops the daemon: closes every connection and joins its threads.
  void Stop();

 private:
  ListenSpec spec_;
  ListenerInfo info_;
  FileDescriptor socket_;  // ours until the daemon has started with it
  uint16_t bound_port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace lumo::host
