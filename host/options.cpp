#include "host/options.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "host/errors.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

template <typename Number>
Number ParseNumber(std::string_view option, std::string_view text, Number low, Number high) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw UsageError(std::string(option) + ": expected a number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", got \"" + std::string(text) + "\"");
  }
  return value;
}

// ADDR:PORT[@PORT], ADDR in brackets when it is IPv6: "127.0.0.1:8080@443", "[::1]:0".
ListenSpec ParseListen(std::string_view option, std::string_view text, bool tls) {
  ListenSpec spec;
  spec.text = std::string(text);
  spec.tls = tls;
  std::string_view rest = text;
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    spec.reported_port = ParseNumber<uint16_t>(option, rest.substr(at + 1), 1, 65535);
    rest = rest.substr(0, at);
  }
  size_t colon;
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      throw UsageError(std::string(option) + ": expected [ADDR]:PORT, got \"" + spec.text + "\"");
    }
    spec.address = std::string(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 ||
        rest.substr(0, colon).find(':') != std::string_view::npos) {
      throw UsageError(std::string(option) + ": expected ADDR:PORT, got \"" + spec.text + "\"");
    }
    spec.address = std::string(rest.substr(0, colon));
  }
  spec.port = ParseNumber<uint16_t>(option, rest.substr(colon + 1), 0, 65535);
  return spec;
}

// A URL path given on the command line: begins with "/", normalised, without a final
// "/" (the root itself is refused where it makes no sense).
std::string ParseUrlPath(std::string_view option, std::string_view text) {
  std::optional<std::string> path = NormalisePath(text);
  if (!path) {
    throw UsageError(std::string(option) + ": \"" + std::string(text) +
                     "\" is not a URL path beginning with \"/\"");
  }
  if (path->size() > 1 && path->back() == '/') path->pop_back();
  return *path;
}

std::pair<std::string_view, std::string_view> SplitAtEquals(std::string_view option,
                                                            std::string_view text,
                                                            const char* form) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    throw UsageError(std::string(option) + ": expected " + form + ", got \"" + std::string(text) +
                     "\"");
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

unsigned ParseThreads(std::string_view option, std::string_view text) {
  unsigned threads = ParseNumber<unsigned>(option, text, 1, 4096);
  if (threads > kMaxThreads) {
    throw UsageError(std::string(option) + ": at most " + std::to_string(kMaxThreads) +
                     ", the size of an extension's pool of module instances; got " +
                     std::string(text));
  }
  return threads;
}

MountSpec ParseMount(std::string_view option, std::string_view text) {
  auto [path_text, file] = SplitAtEquals(option, text, "URLPATH=FILE");
  MountSpec mount{ParseUrlPath(option, path_text), std::string(file)};
  if (mount.path == "/") throw UsageError(std::string(option) + ": cannot mount on \"/\"");
  return mount;
}

// "CIDR[,CIDR...]" appended to networks.
void ParseNetworks(std::string_view option, std::string_view list, std::vector<Network>& networks) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = std::min(list.find(',', pos), list.size());
    std::string_view item = list.substr(pos, comma - pos);
    std::optional<Network> network = ParseNetwork(item);
    if (!network) {
      throw UsageError(std::string(option) + ": \"" + std::string(item) +
                       "\" is not an address or ADDR/BITS network");
    }
    networks.push_back(*network);
    pos = comma + 1;
  }
}

Restriction ParseRestriction(std::string_view option, std::string_view text) {
  auto [path_text, list] = SplitAtEquals(option, text, "PATH=CIDR[,CIDR...]");
  Restriction restriction{ParseUrlPath(option, path_text), {}};
  ParseNetworks(option, list, restriction.networks);
  return restriction;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  using Handler = std::function<void(std::string_view option, std::string_view value)>;
  const std::map<std::string_view, Handler> with_value = {
      {"--listen", [&](auto o, auto v) { options.listeners.push_back(ParseListen(o, v, false)); }},
      {"--tls-listen",
       [&](auto o, auto v) { options.listeners.push_back(ParseListen(o, v, true)); }},
      {"--cert", [&](auto, auto v) { options.cert_file = v; }},
      {"--key", [&](auto, auto v) { options.key_file = v; }},
      {"--docroot", [&](auto, auto v) { options.docroot = v; }},
      {"--mount", [&](auto o, auto v) { options.mounts.push_back(ParseMount(o, v)); }},
      {"--threads", [&](auto o, auto v) { options.threads = ParseThreads(o, v); }},
      {"--max-connections",
       [&](auto o, auto v) { options.max_connections = ParseNumber<unsigned>(o, v, 1, 65536); }},
      {"--max-body",
       [&](auto o, auto v) {
         options.max_body = ParseNumber<uint64_t>(o, v, 0, std::numeric_limits<uint32_t>::max());
       }},
      {"--timeout",
       [&](auto o, auto v) { options.timeout_seconds = ParseNumber<unsigned>(o, v, 1, 86400); }},
      {"--header-timeout",
       [&](auto o, auto v) {
         options.header_timeout_seconds = ParseNumber<unsigned>(o, v, 1, 86400);
       }},
      {"--max-connections-per-ip",
       [&](auto o, auto v) {
         options.max_connections_per_ip = ParseNumber<unsigned>(o, v, 1, 65536);
       }},
      {"--tls-priorities", [&](auto, auto v) { options.tls_priorities = v; }},
      {"--access-log", [&](auto, auto v) { options.access_log = v; }},
      {"--restrict",
       [&](auto o, auto v) { options.restrictions.push_back(ParseRestriction(o, v)); }},
      {"--trusted-proxy", [&](auto o, auto v) { ParseNetworks(o, v, options.trusted_proxies); }},
      {"--health", [&](auto o, auto v) { options.health_path = ParseUrlPath(o, v); }},
      {"--metrics", [&](auto o, auto v) { options.metrics_path = ParseUrlPath(o, v); }},
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--check") {
      options.check = true;
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    auto handler = with_value.find(name);
    if (handler == with_value.end()) {
      throw UsageError("unknown argument \"" + std::string(arg) + "\"");
    }
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError(std::string(name) + " needs a value");
    }
    if (value.empty()) throw UsageError(std::string(name) + " needs a value");
    handler->second(name, value);
  }
  if (options.help) return options;

  if (options.listeners.empty()) {
    options.listeners.push_back(ParseListen("--listen", "127.0.0.1:8080", false));
  }
  bool any_tls = false;
  for (const ListenSpec& listener : options.listeners) any_tls = any_tls || listener.tls;
  if (any_tls && (options.cert_file.empty() || options.key_file.empty())) {
    throw UsageError("--tls-listen needs --cert FILE and --key FILE");
  }
  if (!any_tls && (!options.cert_file.empty() || !options.key_file.empty() ||
                   !options.tls_priorities.empty())) {
    throw UsageError("--cert, --key and --tls-priorities are only used with --tls-listen");
  }
  for (const std::string* own : {&options.health_path, &options.metrics_path}) {
    if (*own == "/") throw UsageError("--health and --metrics cannot answer \"/\"");
  }
  for (size_t i = 0; i < options.mounts.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (options.mounts[i].path == options.mounts[j].path) {
        throw UsageError("--mount: \"" + options.mounts[i].path + "\" is mounted twice");
      }
    }
  }
  return options;
}

std::string UsageText() {
  return R"(Usage: lumohost [OPTION]...
A web server that runs web server extensions (ISAPI-style shared libraries).

Listening (repeatable; without any, --listen 127.0.0.1:8080):
  --listen ADDR:PORT[@PORT]      plain HTTP on ADDR:PORT ([ADDR] for IPv6; port 0
                                 picks a free port). "@PORT" is the port reported
                                 to extensions as SERVER_PORT (port forwarding, or
                                 a TLS-terminating proxy in front: @443)
  --tls-listen ADDR:PORT[@PORT]  HTTPS on ADDR:PORT; needs --cert and --key
  --cert FILE                    certificate chain (PEM) for --tls-listen
  --key FILE                     private key (PEM) for --tls-listen
  --tls-priorities STRING        GnuTLS priority string for --tls-listen (default:
                                 TLS 1.2 and 1.3 only, AEAD ciphers with ECDHE)
  HTTPS and SERVER_PORT_SECURE are on for a TLS listener and for a reported 443.

Content:
  --mount URLPATH=FILE           load the extension FILE and give it every request
                                 whose path is URLPATH or begins with URLPATH/
                                 (repeatable), e.g. /scripts/lumoweb.dll=lumoweb.so
  --docroot DIR                  serve static files from DIR (GET and HEAD only,
                                 no directory listings, nothing outside DIR)

Limits:
  --threads N                    at most N requests inside extensions at once;
                                 more wait for a free place (default and most: 32,
                                 the size of an extension's pool of instances)
  --max-connections N            open connections at most, per listener (default 256)
  --max-connections-per-ip N     open connections at most from one client address
                                 (default 64); more are refused at accept
  --max-body BYTES               larger request bodies get 413 (default 1048576)
  --timeout SECONDS              close a connection idle this long (default 30)
  --header-timeout SECONDS       close, without an answer, a connection whose request
                                 line and headers are not all in this long after the
                                 accept or the previous answer (default 10)
  The request line and headers may take about 32 KiB together (at most a few
  hundred header lines); a longer request line gets 414, longer headers get 431.
  --restrict PATH=CIDR[,CIDR...] requests whose path begins with PATH (letter case
                                 ignored) from other addresses get 403 (repeatable)

Reverse proxies:
  --trusted-proxy CIDR[,CIDR...] requests from these addresses are believed about the
                                 client: its address (for REMOTE_ADDR, --restrict and
                                 the access log), scheme, host and port come from
                                 Forwarded, or else X-Forwarded-For, -Proto, -Host and
                                 -Port (repeatable); malformed values get 400. These
                                 addresses have no --max-connections-per-ip limit

Logging and operations:
  --access-log FILE              append the combined log format to FILE; SIGHUP
                                 reopens it (for log rotation)
  --health PATH                  GET or HEAD on PATH answers 200 "ok" while the host
                                 serves and 503 while it stops; no extension is
                                 called and nothing is written to the access log
  --metrics PATH                 GET on PATH answers the host's metrics in the
                                 Prometheus text format (keep it local with --restrict)
  --check                        load the configuration and every extension, print
                                 each problem found as one line, and exit: 1 when a
                                 line is an error, 0 otherwise; binds no port

  --help                         show this text

SIGINT or SIGTERM stops the server: it accepts no new connections, lets requests
in flight finish, calls TerminateExtension and unloads the extensions.
The host's lines on standard output and standard error begin with the local time
(ISO 8601), except under systemd (JOURNAL_STREAM set), whose journal stamps them.
Exit status: 0 after a clean stop, 2 when the server cannot start.
)";
}

}  // namespace lumo::host
