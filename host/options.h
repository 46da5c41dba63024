// The command line of lumohost: what to listen on, what to mount and serve, and the
// limits. ParseOptions only reads text; files and sockets are checked at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/restrictions.h"

namespace lumo::host {

struct ListenSpec {
  std::string text;                       // as given, for messages
  std::string address;                    // numeric address or host name, without brackets
  uint16_t port = 0;                      // 0: any free port
  std::optional<uint16_t> reported_port;  // "@PORT": SERVER_PORT told to extensions
  bool tls = false;
};

struct MountSpec {
  std::string path;  // normalised, begins with "/", no final "/"
  std::string file;
};

// The extensions keep a pool of at most this many module instances: more requests at
// once would get their pool-full page.
inline constexpr unsigned kMaxThreads = 32;

struct Options {
  std::vector<ListenSpec> listeners;  // --listen and --tls-listen in command line order
  std::string cert_file;
  std::string key_file;
  std::string docroot;
  std::vector<MountSpec> mounts;
  unsigned threads = 32;
  unsigned max_connections = 256;
  uint64_t max_body = 1024 * 1024;
  unsigned timeout_seconds = 30;
  unsigned header_timeout_seconds = 10;
  unsigned max_connections_per_ip = 64;
  std::string tls_priorities;  // empty: the default
  std::string access_log;
  std::vector<Restriction> restrictions;
  std::vector<Network> trusted_proxies;
  bool help = false;
  bool check = false;  // --check: check the configuration and the extensions, then exit
  std::string health_path;   // --health: answered by the host itself; empty: none
  std::string metrics_path;  // --metrics: answered by the host itself; empty: none
};

// Reads the arguments after the program name. Options take their value as the next
// argument or after "=" ("--threads 8", "--threads=8"). Without any listener the host
// listens on 127.0.0.1:8080. Throws UsageError naming the faulty argument.
Options ParseOptions(const std::vector<std::string>& args);

// The text printed by --help.
std::string UsageText();

}  // namespace lumo::host
