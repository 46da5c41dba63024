/*
 * Turns a listen option into bound sockets and the libmicrohttpd daemons that serve them.
 * ResolveListen gives the distinct addresses, BindListener binds and listens on one of them
 * through ListeningSocket, and a Listener later starts a daemon on that descriptor, which then
 * owns it. TryBind makes the same socket and bind and drops it at once. Quiesce closes the
 * listening socket while open connections continue; Stop, also run by the destructor, ends the
 * daemon and does nothing when repeated.
 */
#include "host/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/diagnostics.h"
#include "host/errors.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

// The connection's memory pool. libmicrohttpd reads the request head into half of it
// (so the request line and headers together may take about 32 KiB; more gets 414 or
// 431) and keeps one record of about 56 bytes per header line in the other half, with
// the answer's header.
constexpr size_t kConnectionMemory = 64 * 1024;

// A message longer than the buffer is cut to 1023 bytes; trailing line breaks are stripped before
// the prefix is added.
void LogLibraryMessage(void*, const char* format, va_list arguments) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string message = text;
  while (!message.empty() && message.back() == '\n') message.pop_back();
  Complain("libmicrohttpd: " + message);
}

// Heads every error message with the option as the user gave it, such as "--listen " followed by
// spec.text.
std::string Option(const ListenSpec& spec) {
  return std::string(spec.tls ? "--tls-listen " : "--listen ") + spec.text;
}

// The numeric address of a socket address, without brackets, and its port.
std::pair<std::string, uint16_t> NumericAddress(const sockaddr_storage& address, socklen_t size) {
  // getnameinfo's status is not checked, so "?" remains the host text when it fails.
  char host[NI_MAXHOST] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, nullptr, 0,
              NI_NUMERICHOST);
  // The port sits at a different offset for each family; any family other than AF_INET6 is read as
  // IPv4.
  const uint16_t port = address.ss_family == AF_INET6
                            ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                            : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  return {host, port};
}

// Raw byte comparison: two entries match only when their sizes and every byte up to that size
// agree.
bool SameAddress(const ListenAddress& a, const ListenAddress& b) {
  return a.size == b.size && std::memcmp(&a.address, &b.address, a.size) == 0;
}

// A socket for address, as a listener makes it; -1 with errno set on failure.
FileDescriptor ListeningSocket(const ListenAddress& address) {
  // SOCK_CLOEXEC keeps the descriptor out of any program executed later.
  FileDescriptor socket_fd(socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.get() < 0) return socket_fd;
  int on = 1;
  // SO_REUSEADDR lets a restarted host bind the port while connections from an earlier run are
  // still in TIME_WAIT.
  setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Set before bind, so an IPv6 socket beside an IPv4 one does not also claim the IPv4 side of the
  // port.
  if (address.v6_only) setsockopt(socket_fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  return socket_fd;
}

}  // namespace

// errno is read into the return value before the FileDescriptor is destroyed, so the close cannot
// change it; the close leaves nothing bound.
int TryBind(const ListenAddress& address) {
  FileDescriptor socket_fd = ListeningSocket(address);
  if (socket_fd.get() < 0) return errno;
  if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0) {
    return errno;
  }
  return 0;
}

uint16_t PortOf(const ListenAddress& address) {
  return NumericAddress(address.address, address.size).second;
}

std::string BindFailure(const std::string& where, int error, uint16_t port) {
  std::string text = ErrnoText(where + ": bind", error);
  // Only permission errors on a privileged port get the hint: EACCES on port 80 does, EACCES on
  // 8080 or EADDRINUSE on 80 do not.
  if ((error == EACCES || error == EPERM) && port < 1024) {
    text += " (a port below 1024 needs the capability CAP_NET_BIND_SERVICE, as the package's "
            "unit gives it with AmbientCapabilities=, or root)";
  }
  return text;
}

std::vector<ListenAddress> ResolveListen(const ListenSpec& spec) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE asks for addresses fit to bind; AI_NUMERICSERV takes the port text as a number with
  // no service lookup.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(spec.port);
  const int status = getaddrinfo(spec.address.c_str(), port_text.c_str(), &hints, &found);
  if (status != 0) throw StartError(Option(spec) + ": " + gai_strerror(status));
  // From here the resolver's list is freed when the function returns.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);

  std::vector<ListenAddress> addresses;
  for (const addrinfo* one = found; one != nullptr; one = one->ai_next) {
    ListenAddress address;
    std::memcpy(&address.address, one->ai_addr, one->ai_addrlen);
    address.size = one->ai_addrlen;
    const auto same = [&address](const ListenAddress& seen) { return SameAddress(seen, address); };
    if (std::none_of(addresses.begin(), addresses.end(), same)) addresses.push_back(address);
  }
  if (addresses.size() > 1) {
    for (ListenAddress& address : addresses) address.v6_only = address.address.ss_family == AF_INET6;
  }
  return addresses;
}

BoundSocket BindListener(const ListenSpec& spec, const ListenAddress& address) {
  BoundSocket result;
  result.spec = spec;
  result.family = address.address.ss_family;
  // A host name's messages name the address too: "--listen localhost:80 at [::1]:80".
  const auto [host, port] = NumericAddress(address.address, address.size);
  // A numeric spec address that matches getnameinfo's text adds nothing; a name or a differently
  // written address adds the " at " part.
  result.where = Option(spec) + (host == spec.address ? "" : " at " + HostAndPort(host, port));
  result.socket = ListeningSocket(address);
  const int fd = result.socket.get();
  if (fd < 0) throw StartError(ErrnoText(result.where + ": socket", errno));
  // On any throw, result is destroyed and its FileDescriptor closes the socket.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0) {
    throw StartError(BindFailure(result.where, errno, port));
  }
  if (listen(fd, SOMAXCONN) != 0) throw StartError(ErrnoText(result.where + ": listen", errno));
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  // getsockname gives the port actually bound, so a spec port of 0 shows the system's choice in
  // bound and in Url.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size);
  const auto [bound_host, bound_port] = NumericAddress(bound, bound_size);
  result.bound = HostAndPort(bound_host, bound_port);
  return result;
}

Listener::Listener(BoundSocket bound, const TlsCredentials* tls, Server& server,
                   const ConnectionLimits& limits)
    : bound_(std::move(bound)) {
  const ListenSpec& spec = bound_.spec;
  // The daemon's callbacks receive &info_, so this Listener must outlive the daemon; the
  // destructor's Stop ensures that.
  info_.server = &server;
  info_.tls = spec.tls;
  info_.reported_port = spec.reported_port;

  // MHD_USE_ITC gives the internal polling thread a channel to be woken, which quiescing and
  // stopping rely on.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                   MHD_USE_ITC | MHD_USE_ERROR_LOG;
  if (bound_.family == AF_INET6) flags |= MHD_USE_IPv6;
  if (spec.tls) flags |= MHD_USE_TLS;
  // Without credentials these point at empty text and the default priorities; a non-TLS daemon
  // never reads them, since its option list ends before the TLS options.
  const char* key = tls != nullptr ? tls->key_pem.c_str() : "";
  const char* cert = tls != nullptr ? tls->cert_pem.c_str() : "";
  const char* priorities = tls != nullptr ? tls->priorities.c_str() : kDefaultTlsPriorities;
  // One option and its values per line. The TLS options come last; without TLS the
  // list ends where they would begin.
  // clang-format off
  daemon_ = MHD_start_daemon(flags, 0, &Server::OnAccept, &info_, &Server::OnRequest, &info_,
      MHD_OPTION_EXTERNAL_LOGGER, &LogLibraryMessage, nullptr,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(bound_.socket.get()),
      MHD_OPTION_CONNECTION_LIMIT, limits.max_connections,
      MHD_OPTION_CONNECTION_TIMEOUT, limits.timeout_seconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_URI_LOG_CALLBACK, &Server::OnUri, &info_,
      MHD_OPTION_NOTIFY_COMPLETED, &Server::OnCompleted, &info_,
      MHD_OPTION_NOTIFY_CONNECTION, &Server::OnConnection, &info_,
      spec.tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, key,
      MHD_OPTION_HTTPS_MEM_CERT, cert,
      MHD_OPTION_HTTPS_PRIORITIES, priorities,
      MHD_OPTION_END);
  // clang-format on
  if (daemon_ == nullptr) {
    // The socket stays ours and closes with this half-built listener.
    throw StartError(bound_.where + ": cannot start the server" +
                     (spec.tls ? " (are --cert/--key a matching PEM certificate and key, and is"
                                " --tls-priorities a valid GnuTLS priority string?)"
                              : ""));
  }
  bound_.socket.release();  // the daemon closes it when it stops
}

Listener::~Listener() { Stop(); }

// bound comes from getsockname, so the URL shows the numeric address and real port, not the spec's
// text.
std::string Listener::Url() const {
  return (bound_.spec.tls ? "https://" : "http://") + bound_.bound;
}

void Listener::Quiesce() {
  if (daemon_ == nullptr) return;
  // The socket comes back to us; closing it refuses new connections at once.
  FileDescriptor listening(MHD_quiesce_daemon(daemon_));
}

void Listener::Stop() {
  if (daemon_ == nullptr) return;
  // MHD_stop_daemon joins the connection threads, so nothing uses info_ after it returns; clearing
  // daemon_ makes a later Stop or Quiesce return at once.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

}  // namespace lumo::host
