#include "host/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <ctime>
#include <string_view>
#include <tuple>

#include "host/ascii.h"
#include "host/control_block.h"
#include "host/server_variables.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

// Holds one of the --threads places while an extension runs; waits for a free one.
class CallPlace {
 public:
  explicit CallPlace(std::counting_semaphore<>& places) : places_(places) { places_.acquire(); }
  ~CallPlace() { places_.release(); }
  CallPlace(const CallPlace&) = delete;
  CallPlace& operator=(const CallPlace&) = delete;

 private:
  std::counting_semaphore<>& places_;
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
  LogEntry log;
};

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)), call_places_(settings_.threads) {}

Server::~Server() = default;

void* Server::OnUri(void*, const char* uri, MHD_Connection*) {
  try {
    auto* request = new Request;
    request->raw_target = uri != nullptr ? uri : "";
    return request;
  } catch (...) {
    return nullptr;
  }
}

MHD_Result Server::OnRequest(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload_data,
                             size_t* upload_data_size, void** request_context) {
  const auto& listener = *static_cast<const ListenerInfo*>(cls);
  try {
    if (*request_context == nullptr) *request_context = new Request;
    return listener.server->Handle(listener, connection, url, method, version, upload_data,
                                   upload_data_size, *static_cast<Request*>(*request_context));
  } catch (...) {
    return MHD_NO;  // closes the connection
  }
}

void Server::OnCompleted(void* cls, MHD_Connection*, void** request_context,
                         MHD_RequestTerminationCode) {
  std::unique_ptr<Request> request(static_cast<Request*>(*request_context));
  *request_context = nullptr;
  if (!request) return;
  Server& server = *static_cast<const ListenerInfo*>(cls)->server;
  try {
    if (request->responded && server.settings_.access_log != nullptr) {
      request->log.time = std::time(nullptr);
      server.settings_.access_log->Write(request->log);
    }
  } catch (...) {
    // Logging must not take the connection thread down.
  }
  if (request->counted) {
    std::lock_guard lock(server.mutex_);
    --server.in_flight_;
  }
}

void Server::BeginDrain() {
  std::lock_guard lock(mutex_);
  draining_ = true;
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
  if (request.received > settings_.max_body) return Send(connection, request, ErrorPage(413));
  // The whole body is here: the extension's turn.
  return Send(connection, request, CallExtension(listener, connection, method, version, request));
}

MHD_Result Server::Start(MHD_Connection* connection, const char* url, const char* method,
                         const char* version, Request& request) {
  request.started = true;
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
  // since extensions write it into links.
  unsigned hosts = 0;
  std::string host;
  for (const auto& [name, value] : HeadersOf(connection)) {
    if (EqualsIgnoreCase(name, MHD_HTTP_HEADER_HOST)) {
      ++hosts;
      host = value;
    }
  }
  if (hosts > 1 || (hosts == 0 && std::string_view(version) == MHD_HTTP_VERSION_1_1) ||
      !IsValidHostHeader(host)) {
    return ErrorPage(400);
  }

  // libmicrohttpd has decoded the path once; it is never decoded again.
  std::optional<std::string> path = NormalisePath(url);
  if (!path || RawPathHasEncodedNul(request.raw_target)) return ErrorPage(400);
  request.path = *path;

  std::optional<IpAddress> client = AddressOf(ClientAddress(connection));
  if (!client || !IsAllowed(settings_.restrictions, request.path, *client)) return ErrorPage(403);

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
      method, request.path,
      since != nullptr ? std::optional<std::string_view>(since) : std::nullopt);
}

RequestFacts Server::FactsOf(const ListenerInfo& listener, MHD_Connection* connection,
                             const char* method, const char* version,
                             const Request& request) const {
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
  facts.headers = HeadersOf(connection);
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
  return facts;
}

Response Server::CallExtension(const ListenerInfo& listener, MHD_Connection* connection,
                               const char* method, const char* version, Request& request) {
  // The facts read the body's length, so they come before the body moves into the call.
  RequestFacts facts = FactsOf(listener, connection, method, version, request);
  ExtensionCall call(facts, std::move(request.body));
  DWORD result;
  {
    CallPlace place(call_places_);
    result = request.mount->extension->Call(call.ecb());
  }
  return call.Finish(result);
}

MHD_Result Server::Send(MHD_Connection* connection, Request& request, Response response) {
  MHD_Response* reply;
  uint64_t size;
  if (response.file.get() >= 0) {
    size = response.file_size;
    reply = MHD_create_response_from_fd64(size, response.file.get());
    if (reply != nullptr) response.file.release();  // the response closes it now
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
  request.log.status_text = std::move(response.status_text);
  return queued;
}

}  // namespace lumo::host
