#include "host/options.h"

#include <charconv>
#include <limits>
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

// "--mount" refuses a path that is mounted already, wherever the first one came from.
void AddMount(Options& options, std::string_view option, std::string_view value) {
  MountSpec mount = ParseMount(option, value);
  for (const MountSpec& earlier : options.mounts) {
    if (earlier.path == mount.path) {
      throw UsageError(std::string(option) + ": \"" + mount.path + "\" is mounted twice");
    }
  }
  options.mounts.push_back(std::move(mount));
}

using Handler = void (*)(Options& options, std::string_view option, std::string_view value);
struct ValueOption {
  std::string_view name;
  Handler apply;
};

// Every option that takes a value.
constexpr ValueOption kValueOptions[] = {
    {"--listen",
     [](Options& o, auto n, auto v) { o.listeners.push_back(ParseListen(n, v, false)); }},
    {"--tls-listen",
     [](Options& o, auto n, auto v) { o.listeners.push_back(ParseListen(n, v, true)); }},
    {"--cert", [](Options& o, auto, auto v) { o.cert_file = v; }},
    {"--key", [](Options& o, auto, auto v) { o.key_file = v; }},
    {"--docroot", [](Options& o, auto, auto v) { o.docroot = v; }},
    {"--mount", AddMount},
    {"--threads", [](Options& o, auto n, auto v) { o.threads = ParseThreads(n, v); }},
    {"--max-connections",
     [](Options& o, auto n, auto v) { o.max_connections = ParseNumber<unsigned>(n, v, 1, 65536); }},
    {"--max-body",
     [](Options& o, auto n, auto v) {
       o.max_body = ParseNumber<uint64_t>(n, v, 0, std::numeric_limits<uint32_t>::max());
     }},
    {"--timeout",
     [](Options& o, auto n, auto v) { o.timeout_seconds = ParseNumber<unsigned>(n, v, 1, 86400); }},
    {"--header-timeout",
     [](Options& o, auto n, auto v) {
       o.header_timeout_seconds = ParseNumber<unsigned>(n, v, 1, 86400);
     }},
    {"--max-connections-per-ip",
     [](Options& o, auto n, auto v) {
       o.max_connections_per_ip = ParseNumber<unsigned>(n, v, 1, 65536);
     }},
    {"--tls-priorities", [](Options& o, auto, auto v) { o.tls_priorities = v; }},
    {"--access-log", [](Options& o, auto, auto v) { o.access_log = v; }},
    {"--restrict",
     [](Options& o, auto n, auto v) { o.restrictions.push_back(ParseRestriction(n, v)); }},
    {"--trusted-proxy", [](Options& o, auto n, auto v) { ParseNetworks(n, v, o.trusted_proxies); }},
    {"--health", [](Options& o, auto n, auto v) { o.health_path = ParseUrlPath(n, v); }},
    {"--metrics", [](Options& o, auto n, auto v) { o.metrics_path = ParseUrlPath(n, v); }},
    {"--config", [](Options& o, auto, auto v) { o.config_file = v; }},
};

const ValueOption* FindValueOption(std::string_view name) {
  for (const ValueOption& option : kValueOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The options without a value; false for any other argument.
bool ApplyFlag(Options& options, std::string_view arg) {
  if (arg == "--help" || arg == "-h") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--check") {
    options.check = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool TakesValue(std::string_view option) { return FindValueOption(option) != nullptr; }

void ApplyOption(Options& options, std::string_view option, std::string_view value) {
  const ValueOption* found = FindValueOption(option);
  if (found == nullptr) throw UsageError("unknown option \"" + std::string(option) + "\"");
  found->apply(options, option, value);
}

void ApplyArguments(Options& options, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (ApplyFlag(options, arg)) continue;
    std::string_view name = arg.substr(0, arg.find('='));
    if (!TakesValue(name)) throw UsageError("unknown argument \"" + std::string(arg) + "\"");
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError(std::string(name) + " needs a value");
    }
    if (value.empty()) throw UsageError(std::string(name) + " needs a value");
    ApplyOption(options, name, value);
  }
}

void FinishOptions(Options& options) {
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
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  ApplyArguments(options, args);
  if (!options.help && !options.version) FinishOptions(options);
  return options;
}

}  // namespace lumo::host
