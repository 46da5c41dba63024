// The request path of lumohost: the libmicrohttpd callbacks that route each request to
// an extension, the docroot or an error, and the bookkeeping that lets a stop wait for
// requests in flight. One Server serves every listener; its callbacks run on the
// connection threads (one per connection) and are safe from all of them at once.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "host/access_log.h"
#include "host/client_places.h"
#include "host/connections.h"
#include "host/extension.h"
#include "host/forwarded.h"
#include "host/line_rate.h"
#include "host/metrics.h"
#include "host/response.h"
#include "host/restrictions.h"
#include "host/server_variables.h"
#include "host/static_files.h"

namespace lumo::host {

struct Mount {
  std::string path;  // normalised, no final "/"
  Extension* extension;
  // --mount-limit: the places inside this mount's extension file, shared by its mounts;
  // none: only --threads limits it.
  std::shared_ptr<std::counting_semaphore<>> places = nullptr;
};

struct ServerSettings {
  std::vector<Mount> mounts;
  const StaticFiles* docroot = nullptr;  // none: paths outside the mounts get 404
  std::vector<Restriction> restrictions;
  uint64_t max_body = 1024 * 1024;
  unsigned threads = 32;            // requests inside extensions at once
  unsigned client_limit = 8;        // of them from one client address
  AccessLog* access_log = nullptr;  // none: no access log
  ConnectionPolicy connections;
  std::vector<Network> trusted_proxies;  // peers whose forwarded headers are believed
  ForwardedHeader forwarded_header = ForwardedHeader::kXForwarded;  // which ones they write
  std::string health_path;   // answered by the host itself; empty: none
  std::string ready_path;    // answered by the host itself (host/readiness.h); empty: none
  std::string metrics_path;  // answered by the host itself; empty: none
};

class Server;

// What the callbacks know of the listener a connection came through.
struct ListenerInfo {
  Server* server = nullptr;
  bool tls = false;
  std::optional<uint16_t> reported_port;
};

class Server {
 public:
  explicit Server(ServerSettings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // libmicrohttpd callbacks; cls is the connection's ListenerInfo.
  static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t length);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code);
  static void* OnUri(void* cls, const char* uri, MHD_Connection* connection);
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload_data,
                              size_t* upload_data_size, void** request_context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** request_context,
                          MHD_RequestTerminationCode code);

  // Stopping: after BeginDrain every answer closes its connection; once CloseIfIdle
  // finds no request in flight (and answers true), later requests get 503 and no
  // extension is called again.
  void BeginDrain();
  bool CloseIfIdle();

  // Requests that have started and not yet finished.
  unsigned InFlight();

 private:
  struct Request;
  struct Connection;

  static Connection* ConnectionOf(MHD_Connection* connection);
  void Uncount(Request& request);
  // The whole request is in: its connection's body deadline ends.
  void BodyArrived(MHD_Connection* connection);

  MHD_Result Handle(const ListenerInfo& listener, MHD_Connection* connection, const char* url,
                    const char* method, const char* version, const char* upload_data,
                    size_t* upload_data_size, Request& request);
  MHD_Result Start(MHD_Connection* connection, const char* url, const char* method,
                   const char* version, Request& request);
  std::optional<Response> Route(MHD_Connection* connection, const char* url, const char* method,
                                const char* version, Request& request);
  std::optional<Response> OwnAnswer(std::string_view method, Request& request);
  bool Stopping();  // a drain has begun
  RequestFacts FactsOf(const ListenerInfo& listener, MHD_Connection* connection, const char* method,
                       const char* version, Request& request) const;
  Response CallExtension(const ListenerInfo& listener, MHD_Connection* connection,
                         const char* method, const char* version, Request& request);
  // Waits for the client's, the mount's and one of --threads' places, then calls the
  // extension; none when the client's places stayed taken.
  std::optional<DWORD> CallInPlace(const Mount& mount, const IpAddress& client,
                                   EXTENSION_CONTROL_BLOCK* ecb);
  MHD_Result Send(MHD_Connection* connection, Request& request, Response response);

  ServerSettings settings_;
  std::vector<const Extension*> extensions_;  // each loaded file once, as first mounted
  std::counting_semaphore<> call_places_;
  ClientPlaces client_places_;
  ConnectionTable connections_;
  Metrics metrics_;
  std::vector<LineRate> failure_lines_;  // one for each mount: its failed calls

  std::mutex mutex_;  // guards the three below
  unsigned in_flight_ = 0;
  bool draining_ = false;
  bool closed_ = false;
};

}  // namespace lumo::host
