/*
 * Turns command-line arguments into an Options value through one table, kOptions, which names
 * every option, says whether it takes a value, holds its --help text and applies it.
 * ApplyArguments walks the arguments, treats the value-less entries as flags and hands each other
 * option's value to its apply function. Those parsers throw UsageError, naming the option, on
 * malformed text. FinishOptions then adds the default listener and checks rules that need the
 * whole set: the TLS files, the --mount-limit paths and the host's own paths. ParseOptions runs
 * both in that order and skips FinishOptions for --help and --version.
 */
#include "host/options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "host/errors.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

// Only the whole text counts as a number, and it must lie within low..high. Empty text, a sign
// (the types used here are unsigned), blanks, trailing characters as in "8080x", and values that
// overflow Number or fall out of range all throw the same message.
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
  // spec.text keeps the argument exactly as given, so every error below quotes it whole.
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
  // A bracketed address ends at the first "]", which must be followed by ":". For example,
  // "[::1]:0" gives the address "::1" and a colon at index 4, so the port text is "0".
  if (rest.starts_with('[')) {
    size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      throw UsageError(std::string(option) + ": expected [ADDR]:PORT, got \"" + spec.text + "\"");
    }
    spec.address = std::string(rest.substr(1, close - 1));
    colon = close + 1;
  } else {
    // Without brackets, the port follows the last ":". An empty address, or a second ":" before it
    // (as in IPv6 written without brackets), is refused.
    colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 ||
        rest.substr(0, colon).find(':') != std::string_view::npos) {
      throw UsageError(std::string(option) + ": expected ADDR:PORT, got \"" + spec.text + "\"");
    }
    spec.address = std::string(rest.substr(0, colon));
  }
  // Unlike the reported port, the listening port may be 0.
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
  // A final "/" left after normalisation is dropped, except on the root itself. So "/scripts/" and
  // "/scripts" compare equal in AddMount and FinishOptions.
  if (path->size() > 1 && path->back() == '/') path->pop_back();
  return *path;
}

std::pair<std::string_view, std::string_view> SplitAtEquals(std::string_view option,
                                                            std::string_view text,
                                                            const char* form) {
  // The split is at the first "=", so the value may hold more: "/x=a=b.so" gives "/x" and
  // "a=b.so". A missing "=", an empty left side or an empty right side is refused.
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    throw UsageError(std::string(option) + ": expected " + form + ", got \"" + std::string(text) +
                     "\"");
  }
  // A blank beside "=" is refused, not trimmed. So "/x =f.so" fails instead of producing the path
  // "/x ".
  if (text[equals - 1] == ' ' || text[equals - 1] == '\t' || text[equals + 1] == ' ' ||
      text[equals + 1] == '\t') {
    throw UsageError(std::string(option) + ": write " + form + " without spaces around \"=\", got \"" +
                     std::string(text) + "\"");
  }
  return {text.substr(0, equals), text.substr(equals + 1)};
}

unsigned ParseThreads(std::string_view option, std::string_view text) {
  // Values from 1 to 4096 pass the general check. Those above kMaxThreads then get a message that
  // names the instance pool; values beyond 4096 get the plain range message.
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
  // The root check runs on the parsed path, after normalisation and the dropped final "/".
  if (mount.path == "/") throw UsageError(std::string(option) + ": cannot mount on \"/\"");
  return mount;
}

MountLimit ParseMountLimit(std::string_view option, std::string_view text) {
  auto [path_text, places] = SplitAtEquals(option, text, "URLPATH=N");
  // Each place count runs from 1 to kMaxThreads, the same cap as --threads.
  return {ParseUrlPath(option, path_text), ParseNumber<unsigned>(option, places, 1, kMaxThreads)};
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

ForwardedHeader ParseForwardedKind(std::string_view option, std::string_view text) {
  // Only these two exact lower-case words are accepted; any other spelling or case throws.
  if (text == "x-forwarded") return ForwardedHeader::kXForwarded;
  if (text == "forwarded") return ForwardedHeader::kForwarded;
  throw UsageError(std::string(option) + ": expected x-forwarded or forwarded, got \"" +
                   std::string(text) + "\"");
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
  // Paths are compared after ParseMount, so "/a/" and "/a" count as the same mount. It does not
  // matter whether the earlier one came from the --config file or the command line.
  for (const MountSpec& earlier : options.mounts) {
    if (earlier.path == mount.path) {
      throw UsageError(std::string(option) + ": \"" + mount.path + "\" is mounted twice");
    }
  }
  options.mounts.push_back(std::move(mount));
}

// Every option, in the order of --help, with the text --help shows for it.
constexpr OptionInfo kOptions[] = {
    {.heading = "Listening (repeatable; without any, --listen 127.0.0.1:8080):",
     .name = "--listen",
     .value = "ADDR:PORT[@PORT]",
     .help = "plain HTTP on ADDR:PORT ([ADDR] for IPv6; a host\n"
             "name listens on every address it resolves to; port\n"
             "0 picks a free port). \"@PORT\" is the port reported\n"
             "to extensions as SERVER_PORT (port forwarding, or\n"
             "a TLS-terminating proxy in front: @443)",
     .apply = [](Options& o, auto n, auto v) { o.listeners.push_back(ParseListen(n, v, false)); }},
    {.name = "--tls-listen",
     .value = "ADDR:PORT[@PORT]",
     .help = "HTTPS on ADDR:PORT; needs --cert and --key",
     .apply = [](Options& o, auto n, auto v) { o.listeners.push_back(ParseListen(n, v, true)); }},
    {.name = "--cert",
     .value = "FILE",
     .help = "certificate chain (PEM) for --tls-listen",
     .apply = [](Options& o, auto, auto v) { o.cert_file = v; }},
    {.name = "--key",
     .value = "FILE",
     .help = "private key (PEM) for --tls-listen",
     .apply = [](Options& o, auto, auto v) { o.key_file = v; }},
    {.name = "--tls-priorities",
     .value = "STRING",
     .help = "GnuTLS priority string for --tls-listen (default:\n"
             "TLS 1.2 and 1.3 only, AEAD ciphers with ECDHE)",
     .note = "HTTPS and SERVER_PORT_SECURE are on for a TLS listener and for a reported 443.\n"
             "Listeners given on the command line replace all of the --config file's.",
     .apply = [](Options& o, auto, auto v) { o.tls_priorities = v; }},

    {.heading = "Content:",
     .name = "--mount",
     .value = "URLPATH=FILE",
     .help = "load the extension FILE and give it every request\n"
             "whose path is URLPATH or begins with URLPATH/\n"
             "(repeatable), e.g. /scripts/lumoweb.dll=lumoweb.so",
     .apply = AddMount},
    {.name = "--docroot",
     .value = "DIR",
     .help = "serve static files from DIR (GET and HEAD only;\n"
             "a folder's address ending in \"/\" answers its\n"
             "index.html, and the address without the \"/\" is\n"
             "redirected (301) there; no listings, nothing\n"
             "outside DIR)",
     .apply = [](Options& o, auto, auto v) { o.docroot = v; }},

    {.heading = "Limits:",
     .name = "--threads",
     .value = "N",
     .help = "at most N requests inside extensions at once;\n"
             "more wait for a free place (default and most: 32,\n"
             "the size of an extension's pool of instances)",
     .apply = [](Options& o, auto n, auto v) { o.threads = ParseThreads(n, v); }},
    {.name = "--mount-limit",
     .value = "URLPATH=N",
     .help = "at most N of those requests inside the extension\n"
             "mounted at URLPATH (repeatable); mounts of the same\n"
             "file share one limit, the smallest given. More wait",
     .apply = [](Options& o, auto n, auto v) { o.mount_limits.push_back(ParseMountLimit(n, v)); }},
    {.name = "--client-limit",
     .value = "N",
     .help = "at most N of those requests from one client address\n"
             "(behind --trusted-proxy, the forwarded client); more\n"
             "wait up to 10 s for one of its own, then get 503\n"
             "(default 8)",
     .apply = [](Options& o, auto n, auto v) {
       // Capped at kMaxThreads, like --threads and --mount-limit.
       o.client_limit = ParseNumber<unsigned>(n, v, 1, kMaxThreads);
     }},
    {.name = "--max-connections",
     .value = "N",
     .help = "open connections at most, per listener (default 256)",
     .apply = [](Options& o, auto n, auto v) {
       o.max_connections = ParseNumber<unsigned>(n, v, 1, 65536);
     }},
    {.name = "--max-connections-per-ip",
     .value = "N",
     .help = "open connections at most from one client address\n"
             "(default 64); more are refused at accept",
     .apply = [](Options& o, auto n, auto v) {
       o.max_connections_per_ip = ParseNumber<unsigned>(n, v, 1, 65536);
     }},
    {.name = "--max-body",
     .value = "BYTES",
     .help = "larger request bodies get 413 (default 1048576)",
     .apply = [](Options& o, auto n, auto v) {
       // Stored as uint64_t, but no larger than the largest uint32_t, 4294967295; 0 is allowed.
       o.max_body = ParseNumber<uint64_t>(n, v, 0, std::numeric_limits<uint32_t>::max());
     }},
    {.name = "--timeout",
     .value = "SECONDS",
     .help = "close a connection idle this long (default 30)",
     .apply = [](Options& o, auto n, auto v) {
       // All three timeouts take 1 to 86400 seconds, which is one day.
       o.timeout_seconds = ParseNumber<unsigned>(n, v, 1, 86400);
     }},
    {.name = "--header-timeout",
     .value = "SECONDS",
     .help = "close, without an answer, a connection whose request\n"
             "line and headers are not all in this long after the\n"
             "accept or the previous answer (default 10)",
     .note = "The request line and headers may take about 32 KiB together (at most a few\n"
             "hundred header lines); a longer request line gets 414, longer headers get 431.",
     .apply = [](Options& o, auto n, auto v) {
       o.header_timeout_seconds = ParseNumber<unsigned>(n, v, 1, 86400);
     }},
    {.name = "--body-timeout",
     .value = "SECONDS",
     .help = "close, without an answer, a connection whose request\n"
             "body is not all in this long after its head (default\n"
             "30)",
     .apply = [](Options& o, auto n, auto v) {
       o.body_timeout_seconds = ParseNumber<unsigned>(n, v, 1, 86400);
     }},
    {.name = "--restrict",
     .value = "PATH=CIDR[,CIDR...]",
     .help = "requests whose path begins with PATH (letter case\n"
             "ignored) from other addresses get 403 (repeatable)",
     .apply = [](Options& o, auto n, auto v) { o.restrictions.push_back(ParseRestriction(n, v)); }},

    {.heading = "Reverse proxies:",
     .name = "--trusted-proxy",
     .value = "CIDR[,CIDR...]",
     .help = "requests from these addresses are believed about the\n"
             "client: its address (for REMOTE_ADDR, --restrict and\n"
             "the access log), scheme, host and port come from the\n"
             "headers --forwarded-header names (repeatable);\n"
             "malformed values get 400. These addresses have no\n"
             "--max-connections-per-ip limit",
     .apply = [](Options& o, auto n, auto v) { ParseNetworks(n, v, o.trusted_proxies); }},
    {.name = "--forwarded-header",
     .value = "KIND",
     .help = "the headers the trusted proxies write, the only ones\n"
             "read: x-forwarded (default; X-Forwarded-For, -Proto,\n"
             "-Host, -Port, as nginx and Apache httpd set them) or\n"
             "forwarded (Forwarded, RFC 7239). A request from a\n"
             "trusted proxy that names no client counts as from an\n"
             "unknown client, outside every --restrict network",
     .apply = [](Options& o, auto n, auto v) { o.forwarded_header = ParseForwardedKind(n, v); }},

    {.heading = "Logging and operations:",
     .name = "--access-log",
     .value = "FILE",
     .help = "append the combined log format to FILE; SIGHUP\n"
             "reopens it (for log rotation)",
     .apply = [](Options& o, auto, auto v) { o.access_log = v; }},
    {.name = "--health",
     .value = "PATH",
     .help = "GET or HEAD on PATH answers 200 \"ok\" while the host\n"
             "serves and 503 while it stops; no extension is\n"
             "called and nothing is written to the access log",
     .apply = [](Options& o, auto n, auto v) { o.health_path = ParseUrlPath(n, v); }},
    {.name = "--ready",
     .value = "PATH",
     .help = "GET or HEAD on PATH answers 200 \"ready\" while every\n"
             "extension's latest installation check found no\n"
             "error, and 503 with the checks' error lines\n"
             "otherwise (or while the host stops); each probe\n"
             "runs the checks again, at most once a second; not\n"
             "logged",
     .apply = [](Options& o, auto n, auto v) { o.ready_path = ParseUrlPath(n, v); }},
    {.name = "--metrics",
     .value = "PATH",
     .help = "GET on PATH answers the host's metrics in the\n"
             "Prometheus text format (keep it local with --restrict)",
     .apply = [](Options& o, auto n, auto v) { o.metrics_path = ParseUrlPath(n, v); }},
    {.name = "--user",
     .value = "NAME",
     .help = "started as root: bind the listeners and open the\n"
             "TLS pair and the access log, then serve as user\n"
             "NAME (its group and groups too) before loading the\n"
             "extensions; the log's folder should be writable by\n"
             "NAME. Started as NAME: nothing changes; as another\n"
             "user: an error. With --check: checks the files and\n"
             "extensions as NAME",
     .apply = [](Options& o, auto, auto v) { o.user = v; }},
    {.name = "--check",
     .help = "load the configuration, the TLS certificate pair\n"
             "and priorities, and every extension, try every\n"
             "listener's bind (a port in use is a warning), print\n"
             "each problem found as one line, and exit: 1 when a\n"
             "line is an error, 0 otherwise",
     .apply = [](Options& o, auto, auto) { o.check = true; }},

    {.heading = "Configuration:",
     .name = "--config",
     .value = "FILE",
     .help = "read options from FILE first: one a line, the long\n"
             "name without its dashes, a space and the value\n"
             "(\"listen 127.0.0.1:8080\"); blank lines and lines\n"
             "beginning with # are skipped, and a # after a blank\n"
             "starts a comment (write a value that needs one in\n"
             "double quotes, \\\" for \" and \\\\ for \\ inside).\n"
             "Options given on the command line are applied after\n"
             "the file's; its listeners replace the file's",
     .apply = [](Options& o, auto, auto v) { o.config_file = v; }},
    {.name = "--version",
     .help = "show the version and those of the libraries",
     .apply = [](Options& o, auto, auto) { o.version = true; }},
    {.name = "--help",
     .help = "show this text",
     .apply = [](Options& o, auto, auto) { o.help = true; }},
};

// Exact, case-sensitive, linear match in table order. Callers split "--name=value" before calling
// it.
const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The option without a value that arg names ("-h" is short for --help); nullptr for any
// other argument.
const OptionInfo* FindFlag(std::string_view arg) {
  // Only entries with an empty value string are flags, so "--listen" on its own gives nullptr
  // here.
  const OptionInfo* option = FindOption(arg == "-h" ? "--help" : arg);
  return option != nullptr && option->value.empty() ? option : nullptr;
}

}  // namespace

// Exposes the table itself, in --help order, as a view without copying it.
std::span<const OptionInfo> OptionTable() { return kOptions; }

bool TakesValue(std::string_view option) {
  const OptionInfo* found = FindOption(option);
  return found != nullptr && !found->value.empty();
}

bool IsFlag(std::string_view option) {
  const OptionInfo* found = FindOption(option);
  return found != nullptr && found->value.empty();
}

// Only options that take a value can be applied here. A flag's name is reported as unknown, just
// like a misspelt name.
void ApplyOption(Options& options, std::string_view option, std::string_view value) {
  const OptionInfo* found = FindOption(option);
  if (found == nullptr || found->value.empty()) {
    throw UsageError("unknown option \"" + std::string(option) + "\"");
  }
  found->apply(options, option, value);
}

void ApplyArguments(Options& options, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Flags match the whole argument, so "--help=x" is not a flag. It then fails below as unknown,
    // because --help takes no value.
    if (const OptionInfo* flag = FindFlag(arg)) {
      flag->apply(options, flag->name, {});
      continue;
    }
    // The name ends at the first "=": "--mount=/a=b.so" gives the name "--mount" and the value
    // "/a=b.so". Without "=", the next argument is the value whatever it looks like, so "--docroot
    // --help" sets the docroot to "--help".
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
    // An empty value, as in "--docroot=" or an empty next argument, is refused in both forms.
    if (value.empty()) throw UsageError(std::string(name) + " needs a value");
    ApplyOption(options, name, value);
  }
}

void FinishOptions(Options& options) {
  // The default listener is added only when no option named a listener.
  if (options.listeners.empty()) {
    options.listeners.push_back(ParseListen("--listen", "127.0.0.1:8080", false));
  }
  bool any_tls = false;
  for (const ListenSpec& listener : options.listeners) any_tls = any_tls || listener.tls;
  // The TLS options must go with at least one --tls-listen, in both directions: a TLS listener
  // needs both files, and the TLS options are refused without one.
  if (any_tls && (options.cert_file.empty() || options.key_file.empty())) {
    throw UsageError("--tls-listen needs --cert FILE and --key FILE");
  }
  if (!any_tls && (!options.cert_file.empty() || !options.key_file.empty() ||
                   !options.tls_priorities.empty())) {
    throw UsageError("--cert, --key and --tls-priorities are only used with --tls-listen");
  }
  // This check runs on the whole set, so --mount-limit may come before the --mount it names.
  for (const MountLimit& limit : options.mount_limits) {
    const bool mounted = std::any_of(options.mounts.begin(), options.mounts.end(),
                                     [&limit](const MountSpec& m) { return m.path == limit.path; });
    if (!mounted) throw UsageError("--mount-limit: nothing is mounted at \"" + limit.path + "\"");
  }
  // The host's own answer paths: none of them may be "/", and no two paths that are set may be
  // equal.
  const std::pair<const char*, const std::string*> own[] = {
      {"--health", &options.health_path},
      {"--ready", &options.ready_path},
      {"--metrics", &options.metrics_path}};
  for (const auto& [name, path] : own) {
    if (*path == "/") throw UsageError(std::string(name) + " cannot answer \"/\"");
  }
  for (size_t i = 0; i < std::size(own); ++i) {
    for (size_t j = i + 1; j < std::size(own); ++j) {
      // Unset paths are empty and skipped. When own[i] is set and equals own[j], own[j] is set
      // too, so one emptiness check suffices.
      if (own[i].second->empty() || *own[i].second != *own[j].second) continue;
      throw UsageError(std::string(own[i].first) + " and " + own[j].first +
                       " name the same path \"" + *own[i].second + "\": give each its own");
    }
  }
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  ApplyArguments(options, args);
  // --help and --version skip the whole-set checks, so "--help --tls-listen ADDR:PORT" without
  // --cert still succeeds.
  if (!options.help && !options.version) FinishOptions(options);
  return options;
}

}  // namespace lumo::host
