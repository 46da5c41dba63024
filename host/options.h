// The command line of lumohost: what to listen on, what to mount and serve, and the
// limits. These functions only read text; files and sockets are checked at start, and
// host/config_file.h reads a configuration file into the same Options. OptionTable()
// describes every option once: the parser applies it and --help is written from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/forwarded.h"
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

// --mount-limit: at most `places` requests at once inside the extension mounted at path.
struct MountLimit {
  std::string path;  // normalised like MountSpec::path
  unsigned places = 0;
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
  std::vector<MountLimit> mount_limits;
  unsigned client_limit = 8;
  unsigned max_connections = 256;
  uint64_t max_body = 1024 * 1024;
  unsigned timeout_seconds = 30;
  unsigned header_timeout_seconds = 10;
  unsigned body_timeout_seconds = 30;
  unsigned max_connections_per_ip = 64;
  std::string tls_priorities;  // empty: the default
  std::string access_log;
  std::vector<Restriction> restrictions;
  std::vector<Network> trusted_proxies;
  ForwardedHeader forwarded_header = ForwardedHeader::kXForwarded;
  bool help = false;
  bool version = false;  // --version: print the versions, then exit
  bool check = false;    // --check: check the configuration and the extensions, then exit
  std::string config_file;   // --config: read before the command line; empty: none
  std::string health_path;   // --health: answered by the host itself; empty: none
  std::string ready_path;    // --ready: answered by the host itself; empty: none
  std::string metrics_path;  // --metrics: answered by the host itself; empty: none
  std::string user;          // --user: the user to serve as; empty: the one started as
};

// One option: how --help shows it and how the command line applies it. --help lists the
// options in table order; a heading opens a group, a note follows its option.
struct OptionInfo {
  std::string_view heading = {};  // not empty: --help opens a group here under this line
  std::string_view name = {};     // with its dashes: "--listen"
  std::string_view value = {};    // its value's placeholder ("ADDR:PORT[@PORT]"); empty: takes none
  std::string_view help = {};     // --help's description beside it, lines separated by '\n'
  std::string_view note = {};     // not empty: lines --help prints after it, across the page
  // Stores the value (ignored by an option without one) into options; throws UsageError
  // naming option for a bad value.
  void (*apply)(Options& options, std::string_view option, std::string_view value) = nullptr;
};

// Every option of the command line, in the order of --help.
std::span<const OptionInfo> OptionTable();

// Whether option (with its dashes, "--listen") is one that takes a value.
bool TakesValue(std::string_view option);

// Whether option (with its dashes) is one that takes no value: --check, --help, --version.
bool IsFlag(std::string_view option);

// Applies one option that takes a value. Repeatable options add to what options holds,
// the others replace it. Throws UsageError naming the option for a bad value or an
// unknown option.
void ApplyOption(Options& options, std::string_view option, std::string_view value);

// Applies the arguments after the program name in order, without the final checks.
// Options take their value as the next argument or after "=" ("--threads 8",
// "--threads=8"); the others stand alone ("--check", and "-h" for --help). Throws
// UsageError naming the faulty argument.
void ApplyArguments(Options& options, const std::vector<std::string>& args);

// The checks that concern several options at once, and the default listener
// (127.0.0.1:8080 when none is given). Throws UsageError.
void FinishOptions(Options& options);

// ApplyArguments, then FinishOptions unless --help or --version was given.
Options ParseOptions(const std::vector<std::string>& args);

}  // namespace lumo::host
