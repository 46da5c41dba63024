// lumohost: reads the command line and the configuration file it names, opens the log and
// the TLS pair, binds every listening address, becomes the --user, opens the docroot and
// the extensions, starts one daemon per listening address, and then waits for
// signals: SIGHUP reopens the access log, SIGINT and SIGTERM stop the server cleanly.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/whole_file.h"
#include "host/about.h"
#include "host/access_log.h"
#include "host/check.h"
#include "host/config_file.h"
#include "host/diagnostics.h"
#include "host/errors.h"
#include "host/extension.h"
#include "host/extension_files.h"
#include "host/listener.h"
#include "host/options.h"
#include "host/server.h"
#include "host/service_user.h"
#include "host/static_files.h"

namespace lumo::host {
namespace {

// The whole file an option names; StartError "OPTION PATH: REASON" when it cannot be read.
std::string ReadOptionFile(const std::string& option, const std::string& path) {
  std::string text;
  if (const int err = ReadWholeFile(path, text); err != 0) {
    throw StartError(ErrnoText(option + " " + path, err));
  }
  return text;
}

void ReopenLog(AccessLog* log) {
  if (log == nullptr) return;
  if (const Status reopened = log->Reopen(); !reopened.ok()) Complain(reopened.message());
}

// Blocks until SIGINT or SIGTERM, reopening the access log on each SIGHUP; gives the
// signal's name.
const char* WaitForStopSignal(const sigset_t& signals, AccessLog* log) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGHUP) return signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    ReopenLog(log);
  }
}

// Waits until no request is in flight. A second SIGINT or SIGTERM gives up at once:
// an extension call that never returns cannot be stopped cleanly.
void WaitForRequestsInFlight(Server& server, const sigset_t& signals, AccessLog* log) {
  const timespec pause{0, 20 * 1000 * 1000};
  while (!server.CloseIfIdle()) {
    int signal_number = sigtimedwait(&signals, nullptr, &pause);
    if (signal_number == SIGHUP) ReopenLog(log);
    if (signal_number == SIGINT || signal_number == SIGTERM) {
      Complain("second stop signal: exiting with " + std::to_string(server.InFlight()) +
               " requests in flight");
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
}

// The mounts with the places of --mount-limit: one set of places for each extension file
// (the same file under two mounts, by its real path), as many as the smallest limit
// given to any of its mounts.
std::vector<Mount> WithMountLimits(std::vector<Mount> mounts, const Options& options) {
  std::map<std::string, unsigned> limit_of_file;
  auto file_of = [&options](const std::string& path) {
    for (const MountSpec& spec : options.mounts) {
      if (spec.path != path) continue;
      std::error_code error;
      const std::filesystem::path real = std::filesystem::canonical(spec.file, error);
      return error ? spec.file : real.string();
    }
    return std::string();
  };
  for (const MountLimit& limit : options.mount_limits) {
    const std::string file = file_of(limit.path);
    auto [it, added] = limit_of_file.emplace(file, limit.places);
    if (!added) it->second = std::min(it->second, limit.places);
  }
  std::map<std::string, std::shared_ptr<std::counting_semaphore<>>> places_of_file;
  for (Mount& mount : mounts) {
    const std::string file = file_of(mount.path);
    auto limit = limit_of_file.find(file);
    if (limit == limit_of_file.end()) continue;
    auto& places = places_of_file[file];
    if (!places) places = std::make_shared<std::counting_semaphore<>>(limit->second);
    mount.places = places;
  }
  return mounts;
}

// Every address of every listener, bound and listening.
std::vector<BoundSocket> BindListeners(const Options& options) {
  std::vector<BoundSocket> sockets;
  for (const ListenSpec& spec : options.listeners) {
    for (const ListenAddress& address : ResolveListen(spec)) {
      sockets.push_back(BindListener(spec, address));
    }
  }
  return sockets;
}

// --user: from here on the host is that user, and says so; the log's folder should let
// SIGHUP's reopen create the file anew.
void BecomeServiceUser(const ServiceUser& user, const Options& options) {
  BecomeUser(user);
  Say("serving as user " + user.name);
  if (options.access_log.empty()) return;
  const std::string problem = UnwritableLogFolder(options.access_log, user.name);
  if (!problem.empty()) Complain("warning: " + problem);
}

int Run(const Options& options, const sigset_t& signals) {
  std::optional<ServiceUser> user;
  if (!options.user.empty()) user = UserToBecome(options.user);
  // What needs root under --user comes first: the log, the TLS pair and the sockets.
  std::unique_ptr<AccessLog> log;
  if (!options.access_log.empty()) log = std::make_unique<AccessLog>(options.access_log);
  TlsCredentials tls;
  if (!options.cert_file.empty()) {
    tls.cert_pem = ReadOptionFile("--cert", options.cert_file);
    tls.key_pem = ReadOptionFile("--key", options.key_file);
  }
  if (!options.tls_priorities.empty()) tls.priorities = options.tls_priorities;
  std::vector<BoundSocket> sockets = BindListeners(options);
  // No thread runs yet and no extension is loaded: the identity changes for the whole
  // process, and no extension ever runs as root.
  if (user) BecomeServiceUser(*user, options);

  std::unique_ptr<StaticFiles> docroot;
  if (!options.docroot.empty()) docroot = std::make_unique<StaticFiles>(options.docroot);

  // Declared before the listeners, so that on every way out the daemons stop (and no
  // call can be in an extension) before the extensions are terminated and unloaded.
  std::vector<std::unique_ptr<Extension>> extensions;
  const std::vector<ExtensionFile> files = GroupByFile(options.mounts);
  std::vector<Extension*> mounted(options.mounts.size());
  for (const ExtensionFile& file : files) {
    extensions.push_back(Extension::Load(file.file));
    for (size_t mount : file.mounts) mounted[mount] = extensions.back().get();
  }
  ServerSettings settings;
  for (size_t i = 0; i < options.mounts.size(); ++i) {
    settings.mounts.push_back({options.mounts[i].path, mounted[i]});
  }
  settings.mounts = WithMountLimits(std::move(settings.mounts), options);
  settings.docroot = docroot.get();
  settings.restrictions = options.restrictions;
  settings.max_body = options.max_body;
  settings.threads = options.threads;
  settings.client_limit = options.client_limit;
  settings.access_log = log.get();
  settings.connections.head_timeout = std::chrono::seconds(options.header_timeout_seconds);
  settings.connections.body_timeout = std::chrono::seconds(options.body_timeout_seconds);
  settings.connections.max_per_address = options.max_connections_per_ip;
  settings.connections.exempt = options.trusted_proxies;
  settings.trusted_proxies = options.trusted_proxies;
  settings.forwarded_header = options.forwarded_header;
  settings.health_path = options.health_path;
  settings.ready_path = options.ready_path;
  settings.metrics_path = options.metrics_path;
  Server server(std::move(settings));

  ConnectionLimits limits{options.max_connections, options.timeout_seconds};
  std::vector<std::unique_ptr<Listener>> listeners;
  for (BoundSocket& socket : sockets) {
    listeners.push_back(std::make_unique<Listener>(std::move(socket), &tls, server, limits));
  }
  for (const ExtensionFile& file : files) {
    Say("mounted " + MountedAt(file, options.mounts) + " = " + file.file);
  }
  for (const auto& listener : listeners) {
    std::string reported;
    if (listener->spec().reported_port) {
      reported = " (SERVER_PORT " + std::to_string(*listener->spec().reported_port) + ")";
    }
    Say("listening on " + listener->Url() + reported);
  }
  Say("ready");

  const char* stop_signal = WaitForStopSignal(signals, log.get());
  Say(std::string("stopping on ") + stop_signal + " with " + std::to_string(server.InFlight()) +
      " requests in flight");
  server.BeginDrain();
  for (const auto& listener : listeners) listener->Quiesce();
  WaitForRequestsInFlight(server, signals, log.get());
  listeners.clear();
  for (const auto& extension : extensions) extension->Terminate();
  extensions.clear();
  Say("stopped");
  return 0;
}

}  // namespace
}  // namespace lumo::host

int main(int argc, char** argv) {
  using namespace lumo::host;
  Options options;
  try {
    options = LoadOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "lumohost: %s\nTry 'lumohost --help'.\n", error.what());
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (options.check) return RunCheck(options);

  // Blocks of 1 MiB and more (decoded pages, pictures) are mapped on their own and handed
  // back to the system when freed. glibc's sliding threshold would otherwise carve blocks
  // of up to 32 MiB from its per-thread arenas after the first such free, where they stay
  // resident: the converter's memory budgets would not bound the process.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  // Every thread started from here on inherits the mask; only sigwait sees these.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    return Run(options, signals);
  } catch (const StartError& error) {
    Complain(error.what());
    return 2;
  } catch (const std::exception& error) {
    Complain(error.what());
    return 1;
  }
}
