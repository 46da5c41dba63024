#include "host/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <tuple>

#include "common/ascii.h"
#include "host/control_block.h"
#include "host/diagnostics.h"
#include "host/extension_metrics.h"
#include "host/forwarded.h"
#include "host/framing.h"
#include "host/readiness.h"
#include "host/server_variables.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

// How long a request waits for one of its client's places inside extensions.
constexpr std::chrono::seconds kClientWait{10};

// Holds one of the places of --threads or --mount-limit while an extension runs; waits
// for a free one. No places: holds nothing.
class CallPlace {
 public:
  explicit CallPlace(std::counting_semaphore<>* places) : places_(places) {
    if (places_) places_->acquire();
  }
  ~CallPlace() {
    if (places_) places_->release();
  }
  CallPlace(const CallPlace&) = delete;
  CallPlace& operator=(const CallPlace&) = delete;

 private:
  std::counting_semaphore<>* places_;
};

std::vector<std::pair<std::string, std::string>> HeadersOf(MHD_Connection* connection) {
  std::vector<std::pair<std::string, std::string>> headers;
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
            key, value != nullptr ? value : "");
        return MHD_YES;
      },
      &headers);
  return headers;
}

std::string HeaderValue(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value != nullptr ? value : "";
}

// Address and port of a socket address; port 0 when unknown.
std::pair<std::string, unsigned> Describe(const sockaddr* address) {
  std::optional<IpAddress> ip = AddressOf(address);
  if (!ip) return {"", 0};
  unsigned port = address->sa_family == AF_INET
                      ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)
                      : ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return {FormatAddress(*ip), port};
}

// The client's address as REMOTE_ADDR and the logs show it: "unknown" when a trusted
// proxy did not name it.
std::string ClientText(const ForwardedRequest& forwarded) {
  return forwarded.client ? FormatAddress(*forwarded.client) : "unknown";
}

// What a trusted proxy said about the client replaces what the connection shows: the
// client's address, and the scheme, Host and port it used. The port is the forwarded
// one, else the one in the Host, else the scheme's own.
void ApplyForwarded(const ForwardedRequest& forwarded, bool tls, RequestFacts& facts) {
  std::string client = ClientText(forwarded);
  if (client != facts.remote_addr) {
    facts.remote_addr = client;
    facts.remote_port = 0;  // not forwarded
  }
  if (!forwarded.https && !forwarded.host && !forwarded.port) return;
  bool https = forwarded.https.value_or(tls);
  facts.host = forwarded.host.value_or(facts.host);
  facts.server_name = HostWithoutPort(facts.host);
  facts.server_port = forwarded.port ? *forwarded.port
                                     : PortOfHost(facts.host).value_or(https ? 443 : 80);
  facts.secure = https || facts.server_port == 443;
}

// A request line for the host's own log: at most 200 bytes, control bytes as "?".
std::string ShortRequestLine(std::string_view line) {
  std::string shown(line.substr(0, 200));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"') c = '?';
  }
  return line.size() > 200 ? shown + "..." : shown;
}

// What a failed extension call's line says, from its outcome word.
std::string FailureWords(const std::string& outcome, DWORD result) {
  if (outcome == "no-action") return "found no action for this path (404)";
  if (outcome == "method-not-allowed") return "takes this path with another method (405)";
  return "reported failure (status " + std::to_string(result) +
         (outcome.empty() ? "" : ", outcome " + outcome) + ")";
}

// The host's line for a refused request: status, client, request line, reason.
void ComplainOfRefusal(const LogEntry& log, unsigned status, const std::string& reason) {
  Complain(std::to_string(status) + " for " + log.remote_addr + " \"" +
           ShortRequestLine(log.request_line) + "\": " + reason);
}

const sockaddr* ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? info->client_addr : nullptr;
}

}  // namespace

struct Server::Request {
  std::string raw_target;  // as the client sent it, from the URI-logging callback
  bool started = false;    // the access handler has seen this request
  bool counted = false;    // counted in flight
  bool responded = false;
  bool close = false;  // the answer closes the connection
  bool head = false;
  const Mount* mount = nullptr;
  std::string path;  // decoded once, normalised
  std::string path_info;
  std::string body;
  uint64_t received = 0;           // body bytes that arrived, kept or not
  std::optional<Response> answer;  // decided before the body: sent instead of a call
  ForwardedRequest forwarded;      // the client and what it used, seen through proxies
  bool logged = true;              // written to the access log
  HeaderList headers;              // as received, read once from libmicrohttpd
  LogEntry log;
};

// One open connection: its place in the connection table and the request it is
// reading or serving. The request belongs here rather than to libmicrohttpd, which
// drops some broken requests without calling the completion callback.
struct Server::Connection {
  ConnectionTable::Entry* entry;
  std::unique_ptr<Request> request;
};

namespace {

std::vector<std::string> MountPaths(const std::vector<Mount>& mounts) {
  std::vector<std::string> paths;
  for (const Mount& mount : mounts) paths.push_back(mount.path);
  return paths;
}

// The mounts' extensions, each once (a file mounted twice is loaded once).
std::vector<const Extension*> LoadedExtensions(const std::vector<Mount>& mounts) {
  std::vector<const Extension*> extensions;
  for (const Mount& mount : mounts) {
    if (mount.extension != nullptr &&
        std::find(extensions.begin(), extensions.end(), mount.extension) == extensions.end()) {
      extensions.push_back(mount.extension);
    }
  }
  return extensions;
}

}  // namespace

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)),
      extensions_(LoadedExtensions(settings_.mounts)),
      call_places_(settings_.threads),
      client_places_(settings_.client_limit),
      connections_(settings_.connections),
      metrics_(MountPaths(settings_.mounts)),
      failure_lines_(settings_.mounts.size()) {}

Server::~Server() = default;

Server::Connection* Server::ConnectionOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
}

MHD_Result Server::OnAccept(void* cls, const sockaddr* address, socklen_t) {
  Server& server = *static_cast<const ListenerInfo*>(cls)->server;
  std::optional<IpAddress> client = AddressOf(address);
  return client && server.connections_.MayAccept(*client) ? MHD_YES : MHD_NO;
}

void Server::OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                          MHD_ConnectionNotificationCode code) {
  Server& server = *static_cast<const ListenerInfo*>(cls)->server;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::optional<IpAddress> client = AddressOf(ClientAddress(connection));
    if (fd == nullptr || !client) return;  // no context: every request on it is refused
    try {
      *socket_context = new Connection{server.connections_.Open(fd->connect_fd, *client), nullptr};
      server.metrics_.ConnectionOpened();
    } catch (...) {
      // Without a context the connection's requests are refused.
    }
    return;
  }
  std::unique_ptr<Connection> closed(static_cast<Connection*>(*socket_context));
  *socket_context = nullptr;
  if (!closed) return;
  server.metrics_.ConnectionClosed();
  if (closed->request) server.Uncount(*closed->request);
  server.connections_.Close(closed->entry);
}

void* Server::OnUri(void*, const char* uri, MHD_Connection* connection) {
  Connection* owner = ConnectionOf(connection);
  if (owner == nullptr || uri == nullptr) return nullptr;
  try {
    owner->request = std::make_unique<Request>();
    owner->request->raw_target = uri;
  } catch (...) {
    owner->request.reset();
    return nullptr;
  }
  // The query reaches extensions from the raw target, never from libmicrohttpd's own
  // argument list. Cutting it from the library's line buffer here (it is about to split
  // it there) spares one pool record per field, which a long query of small fields
  // would run out of: such a request would then be dropped without any answer.
  if (char* mark = const_cast<char*>(std::strchr(uri, '?'))) mark[1] = '\0';
  return owner->request.get();
}

MHD_Result Server::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload_data,
                             size_t* upload_data_size, void** request_context) {
  const auto& listener = *static_cast<const ListenerInfo*>(cls);
  try {
    if (*request_context == nullptr) return MHD_NO;  // no connection context: closes it
    return listener.server->Handle(listener, connection, url, method, version, upload_data,
                                   upload_data_size, *static_cast<Request*>(*request_context));
  } catch (...) {
    return MHD_NO;  // closes the connection
  }
}

void Server::OnCompleted(void* cls, MHD_Connection* connection, void** request_context,
                         MHD_RequestTerminationCode code) {
  *request_context = nullptr;
  Connection* owner = ConnectionOf(connection);
  if (owner == nullptr || !owner->request) return;
  std::unique_ptr<Request> request = std::move(owner->request);
  Server& server = *static_cast<const ListenerInfo*>(cls)->server;
  try {
    if (request->responded && request->logged && server.settings_.access_log != nullptr) {
      request->log.time = std::time(nullptr);
      server.settings_.access_log->Write(request->log);
    }
  } catch (...) {
    // Logging must not take the connection thread down.
  }
  server.Uncount(*request);
  if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) server.connections_.AwaitHead(owner->entry);
}

void Server::BodyArrived(MHD_Connection* connection) {
  if (Connection* owner = ConnectionOf(connection)) connections_.BodyArrived(owner->entry);
}

void Server::Uncount(Request& request) {
  if (!request.counted) return;
  request.counted = false;
  std::lock_guard lock(mutex_);
  --in_flight_;
}

void Server::BeginDrain() {
  std::lock_guard lock(mutex_);
  draining_ = true;
}

unsigned Server::InFlight() {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

bool Server::CloseIfIdle() {
  std::lock_guard lock(mutex_);
  if (in_flight_ == 0) closed_ = true;
  return closed_;
}

MHD_Result Server::Handle(const ListenerInfo& listener, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* upload_data,
                          size_t* upload_data_size, Request& request) {
  if (request.responded) {
    *upload_data_size = 0;  // an answer is queued; the rest of the body is not wanted
    return MHD_YES;
  }
  if (!request.started) return Start(connection, url, method, version, request);
  if (request.answer) {
    if (*upload_data_size > 0) {
      *upload_data_size = 0;  // a body nobody asked for
      return MHD_YES;
    }
    BodyArrived(connection);
    return Send(connection, request, std::move(*request.answer));
  }
  if (*upload_data_size > 0) {
    // Only a body without Content-Length (chunked) can grow past the limit here.
    // libmicrohttpd cannot answer in the middle of a body, so the rest is read and
    // dropped and 413 follows; a body that goes on for as long again is cut off.
    request.received += *upload_data_size;
    if (request.received > settings_.max_body) {
      request.body.clear();
      request.close = true;
      if (request.received - settings_.max_body > settings_.max_body) return MHD_NO;
    } else {
      request.body.append(upload_data, *upload_data_size);
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  BodyArrived(connection);
  if (request.received > settings_.max_body) return Send(connection, request, ErrorPage(413));
  // The whole body is here: the extension's turn.
  return Send(connection, request, CallExtension(listener, connection, method, version, request));
}

MHD_Result Server::Start(MHD_Connection* connection, const char* url, const char* method,
                         const char* version, Request& request) {
  request.started = true;
  if (Connection* owner = ConnectionOf(connection)) connections_.HeadArrived(owner->entry);
  request.head = std::string_view(method) == "HEAD";
  request.log.remote_addr = Describe(ClientAddress(connection)).first;
  request.log.request_line = std::string(method) + " " + request.raw_target + " " + version;
  request.log.referer = HeaderValue(connection, MHD_HTTP_HEADER_REFERER);
  request.log.user_agent = HeaderValue(connection, MHD_HTTP_HEADER_USER_AGENT);
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      ++in_flight_;
      request.counted = true;
    }
    request.close = draining_ || closed_;
  }
  if (!request.counted) {
    request.answer = ErrorPage(503);
    return MHD_YES;
  }
  request.headers = HeadersOf(connection);
  std::optional<Refusal> refusal = SizeRefusal(request.raw_target, request.headers);
  if (!refusal) refusal = FramingRefusal(request.headers);
  if (refusal) {
    // Nothing after this head can be trusted to be where the client says it is.
    request.close = true;
    ComplainOfRefusal(request.log, refusal->status, refusal->reason);
    return Send(connection, request, ErrorPage(refusal->status));
  }

  request.answer = Route(connection, url, method, version, request);
  if (!request.answer) return MHD_YES;  // an extension request: gather the body first
  // An answer queued before the whole request is in makes libmicrohttpd close the
  // connection, so an answer without a request body waits for the last call. One
  // with a body (unwanted, or too large) goes at once and closes the connection.
  std::string length = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  bool has_body = (!length.empty() && length != "0") ||
                  !HeaderValue(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING).empty();
  if (!has_body) return MHD_YES;
  request.close = true;
  return Send(connection, request, std::move(*request.answer));
}

std::optional<Response> Server::Route(MHD_Connection* connection, const char* url,
                                      const char* method, const char* version, Request& request) {
  // Host: exactly one on HTTP/1.1, at most one otherwise, and only harmless characters,
  // since extensions write it into links. A proxy in front may have read another Host
  // than this one, so nothing more is read from the connection.
  unsigned hosts = 0;
  std::string host;
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoreAsciiCase(name, MHD_HTTP_HEADER_HOST)) {
      ++hosts;
      host = value;
    }
  }
  if (hosts > 1 || (hosts == 0 && std::string_view(version) == MHD_HTTP_VERSION_1_1) ||
      !IsValidHostHeader(host)) {
    ComplainOfRefusal(request.log, 400,
                      hosts == 1 ? "invalid Host header" : std::to_string(hosts) + " Host headers");
    request.close = true;
    return ErrorPage(400);
  }
  // Extensions read the content type as a variable of a bounded size.
  if (HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_TYPE).size() > kMaxVariableBytes) {
    return ErrorPage(431);
  }

  // libmicrohttpd has decoded the path once; it is never decoded again.
  std::optional<std::string> path = NormalisePath(url);
  if (!path || RawPathHasEncodedNul(request.raw_target)) return ErrorPage(400);
  request.path = *path;

  std::optional<IpAddress> peer = AddressOf(ClientAddress(connection));
  if (!peer) return ErrorPage(403);
  std::optional<ForwardedRequest> forwarded =
      ReadForwarded(request.headers, *peer, settings_.trusted_proxies, settings_.forwarded_header);
  if (!forwarded) {
    ComplainOfRefusal(request.log, 400, "malformed forwarding header");
    return ErrorPage(400);
  }
  request.forwarded = *forwarded;
  request.log.remote_addr = ClientText(*forwarded);
  if (!IsAllowed(settings_.restrictions, request.path, forwarded->client)) return ErrorPage(403);
  if (std::optional<Response> own = OwnAnswer(method, request)) return own;

  // The longest mount path that matches wins ("/a/b" before "/a").
  for (const Mount& mount : settings_.mounts) {
    std::string path_info;
    if (MatchMount(request.path, mount.path, &path_info) &&
        (request.mount == nullptr || mount.path.size() > request.mount->path.size())) {
      request.mount = &mount;
      request.path_info = std::move(path_info);
    }
  }
  if (request.mount != nullptr) {
    std::string length_text = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    uint64_t length = 0;
    std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (length > settings_.max_body) return ErrorPage(413);
    return std::nullopt;
  }
  if (settings_.docroot == nullptr) return ErrorPage(404);
  const char* since =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
  return settings_.docroot->Serve(
      method, request.path, RawQuery(request.raw_target),
      since != nullptr ? std::optional<std::string_view>(since) : std::nullopt);
}

// --health, --ready and --metrics: answered by the host itself, never by an extension.
std::optional<Response> Server::OwnAnswer(std::string_view method, Request& request) {
  const auto is = [&request](const std::string& path) {
    return !path.empty() && request.path == path;
  };
  const bool health = is(settings_.health_path), ready = is(settings_.ready_path);
  if (!health && !ready && !is(settings_.metrics_path)) return std::nullopt;
  // Probes every few seconds would drown the log.
  if (health || ready) request.logged = false;
  if (method != "GET" && method != "HEAD") {
    Response refused = ErrorPage(405);
    refused.headers.push_back({"Allow", "GET, HEAD"});
    return refused;
  }
  Response response;
  const bool stopping = health || ready ? Stopping() : false;
  if (stopping) {
    response.status = 503;
    response.body = "stopping\n";
  } else if (health) {
    response.body = "ok\n";
  } else if (ready) {
    const ReadyState state = TheReadiness().Ask();
    response.status = state.ready ? 200 : 503;
    response.body = state.ready ? "ready\n" : "not ready\n" + state.error_lines;
  } else {
    response.body = metrics_.Exposition(InFlight());
    AppendExtensionMetrics(response.body, extensions_);
  }
  response.headers.push_back({"Content-Type", health || ready
                                                  ? "text/plain; charset=utf-8"
                                                  : "text/plain; version=0.0.4; charset=utf-8"});
  response.headers.push_back({"Cache-Control", "no-store"});
  return response;
}

bool Server::Stopping() {
  std::lock_guard lock(mutex_);
  return draining_ || closed_;
}

RequestFacts Server::FactsOf(const ListenerInfo& listener, MHD_Connection* connection,
                             const char* method, const char* version,
                             Request& request) const {
  RequestFacts facts;
  facts.method = method;
  facts.protocol = version;
  facts.raw_query = RawQuery(request.raw_target);
  facts.url = request.mount->path;
  facts.path_info = request.path_info;
  if (settings_.docroot != nullptr) {
    facts.path_translated = settings_.docroot->root() + request.path_info;
  }
  facts.content_type = HeaderValue(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
  facts.content_length = request.body.size();
  facts.headers = std::move(request.headers);  // the request needs them no more
  std::tie(facts.remote_addr, facts.remote_port) = Describe(ClientAddress(connection));

  unsigned local_port = 0;
  const MHD_ConnectionInfo* fd_info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  if (fd_info != nullptr &&
      getsockname(fd_info->connect_fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0) {
    std::tie(facts.local_addr, local_port) = Describe(reinterpret_cast<sockaddr*>(&local));
  }
  facts.server_port = listener.reported_port.value_or(local_port);
  facts.secure = listener.tls || facts.server_port == 443;
  std::string host = HeaderValue(connection, MHD_HTTP_HEADER_HOST);
  facts.server_name = host.empty() ? facts.local_addr : HostWithoutPort(host);
  facts.host = host.empty() ? HostAndPort(facts.local_addr, facts.server_port) : host;
  ApplyForwarded(request.forwarded, listener.tls, facts);
  return facts;
}

Response Server::CallExtension(const ListenerInfo& listener, MHD_Connection* connection,
                               const char* method, const char* version, Request& request) {
  // Unknown clients behind a proxy share the proxy's places.
  std::optional<IpAddress> client = request.forwarded.client;
  if (!client) client = AddressOf(ClientAddress(connection));
  // The facts read the body's length, so they come before the body moves into the call.
  RequestFacts facts = FactsOf(listener, connection, method, version, request);
  ExtensionCall call(std::move(facts), std::move(request.body));
  std::optional<DWORD> result =
      CallInPlace(*request.mount, client.value_or(IpAddress{}), call.ecb());
  if (!result) {
    ComplainOfRefusal(request.log, 503, "the client's places inside extensions stayed taken");
    Response busy = ErrorPage(503);
    busy.headers.push_back({"Retry-After", "1"});
    return busy;
  }
  const size_t mount = static_cast<size_t>(request.mount - settings_.mounts.data());
  request.log.outcome = call.Outcome();
  metrics_.CountOutcome(mount, request.log.outcome);
  if (*result != HSE_STATUS_SUCCESS) {
    if (std::optional<std::string> line = failure_lines_[mount].Admit(
            std::string(method) + " " + ShortRequestLine(request.path) +
                ": the extension mounted at " + request.mount->path + " " +
                FailureWords(request.log.outcome, *result),
            std::chrono::steady_clock::now())) {
      Complain(*line);
    }
  }
  return call.Finish(*result);
}

std::optional<DWORD> Server::CallInPlace(const Mount& mount, const IpAddress& client,
                                         EXTENSION_CONTROL_BLOCK* ecb) {
  const size_t index = static_cast<size_t>(&mount - settings_.mounts.data());
  Metrics::Waiting waiting = metrics_.Waits(index);
  // A client's own places first, so that one client beyond its share waits among its
  // own requests, never in front of others.
  ClientPlace client_place(client_places_, client, kClientWait);
  if (!client_place.taken()) return std::nullopt;
  CallPlace mount_place(mount.places.get());
  CallPlace place(&call_places_);
  Metrics::InUse in_use = waiting.Enter();
  auto started = std::chrono::steady_clock::now();
  DWORD result = mount.extension->Call(ecb);
  metrics_.CountCall(index, std::chrono::steady_clock::now() - started,
                     result != HSE_STATUS_SUCCESS);
  return result;
}

MHD_Result Server::Send(MHD_Connection* connection, Request& request, Response response) {
  MHD_Response* reply;
  uint64_t size;
  if (response.file.get() >= 0) {
    size = response.file_size;
    reply = MHD_create_response_from_fd_at_offset64(size, response.file.get(),
                                                    response.file_offset);
    if (reply != nullptr) response.file.release();  // the response closes it now
  } else if (request.head && response.body.empty()) {
    // A HEAD answered without its body (the converter does not decode a picture for
    // one): its length is unknown, and libmicrohttpd would state "Content-Length: 0".
    size = 0;
    reply = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 1024,
        [](void*, uint64_t, char*, size_t) -> ssize_t { return MHD_CONTENT_READER_END_OF_STREAM; },
        nullptr, nullptr);
  } else {
    auto* body = new std::string(std::move(response.body));
    size = body->size();
    reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
    if (reply == nullptr) delete body;
  }
  if (reply == nullptr) return MHD_NO;
  for (const HeaderLine& header : response.headers) {
    // A header libmicrohttpd refuses is left out rather than failing the answer.
    MHD_add_response_header(reply, header.name.c_str(), header.value.c_str());
  }
  if (request.close) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response(connection, response.status, reply);
  MHD_destroy_response(reply);

  request.responded = true;
  request.log.status = response.status;
  bool bodiless = request.head || response.status == 304 || response.status == 204;
  request.log.body_bytes = bodiless ? 0 : size;
  metrics_.CountAnswer(request.mount != nullptr
                           ? static_cast<size_t>(request.mount - settings_.mounts.data())
                           : Metrics::kNoMount,
                       response.status, request.log.body_bytes);
  request.log.status_text = std::move(response.status_text);
  return queued;
}

}  // namespace lumo::host
