#include "host/check.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/whole_file.h"
#include "host/errors.h"
#include "host/extension.h"
#include "host/extension_files.h"
#include "host/listener.h"
#include "host/service_user.h"
#include "host/tls_check.h"
#include "isapi/host_checks.h"

namespace lumo::host {
namespace {

// Set once --check begins, before any extension is loaded: HostChecksOnly's answer.
bool checks_only = false;

class Report {
 public:
  void Error(const std::string& text) { Line("error", text); }
  void Warning(const std::string& text) { Line("warning", text); }

  // A line an extension wrote while it was loaded, counted by its severity.
  void Echo(const std::string& line) {
    if (line.find(": error: ") != std::string::npos) ++errors_;
    if (line.find(": warning: ") != std::string::npos) ++warnings_;
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  // The counts of a report made elsewhere (the child that checks as --user).
  void Add(unsigned errors, unsigned warnings) {
    errors_ += errors;
    warnings_ += warnings;
  }
  unsigned errors() const { return errors_; }
  unsigned warnings() const { return warnings_; }

  int Finish() const {
    std::printf("lumohost: configuration check: %u error(s), %u warning(s)\n", errors_,
                warnings_);
    return errors_ > 0 ? 1 : 0;
  }

 private:
  void Line(const char* severity, const std::string& text) {
    Echo("lumohost: " + std::string(severity) + ": " + text);
  }

  unsigned errors_ = 0;
  unsigned warnings_ = 0;
};

// Standard error goes to a temporary file while it lives; Lines gives what arrived.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (file_ != nullptr && saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::vector<std::string> Lines() {
    Restore();
    std::vector<std::string> lines;
    if (file_ == nullptr) return lines;
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
      } else {
        lines.push_back(std::move(line));
        line.clear();
      }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::FILE* file_;
  int saved_ = -1;
};

void CheckReadable(Report& report, const std::string& option, const std::string& path,
                   bool folder) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    report.Error(ErrnoText(option + " " + path, errno));
  } else if (folder != S_ISDIR(st.st_mode)) {
    report.Error(option + " " + path + (folder ? " is not a folder" : " is a folder"));
  } else if (access(path.c_str(), folder ? R_OK | X_OK : R_OK) != 0) {
    report.Error(ErrnoText(option + " " + path, errno));
  }
}

void CheckAccessLog(Report& report, const std::string& file) {
  std::string folder = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/') + 1);
  bool exists = access(file.c_str(), F_OK) == 0;
  if (access(exists ? file.c_str() : folder.c_str(), W_OK) != 0) {
    report.Error(ErrnoText("--access-log " + file, errno));
  }
}

// A trusted proxy network of every address believes any client about any other.
void CheckTrustedProxies(Report& report, const std::vector<Network>& trusted) {
  for (const Network& network : trusted) {
    if (network.prefix != 0) continue;
    report.Warning("--trusted-proxy " + FormatAddress(network.base) +
                   "/0 trusts every address: any client can claim to be any other, and "
                   "--restrict keeps nobody out");
  }
}

// The certificate pair and the priority string, loaded as a TLS listener loads them.
void CheckTls(Report& report, const Options& options) {
  const bool tls = std::any_of(options.listeners.begin(), options.listeners.end(),
                               [](const ListenSpec& spec) { return spec.tls; });
  if (!tls) return;
  std::string cert, key;
  if (ReadWholeFile(options.cert_file, cert) == 0 && ReadWholeFile(options.key_file, key) == 0) {
    if (std::optional<std::string> problem = CertificatePairProblem(cert, key)) {
      report.Error("--cert " + options.cert_file + " and --key " + options.key_file +
                   " are not a matching PEM certificate and key: " + *problem);
    }
  }
  if (!options.tls_priorities.empty()) {
    if (std::optional<std::string> problem = PrioritiesProblem(options.tls_priorities)) {
      report.Error("--tls-priorities \"" + options.tls_priorities + "\": " + *problem);
    }
  }
}

// Every address of every listener bound and let go: a port in use is a warning (the
// running service holds its own ports while its administrator checks an edit); any other
// failure is an error.
void CheckListeners(Report& report, const Options& options) {
  for (const ListenSpec& spec : options.listeners) {
    const std::string where = (spec.tls ? "--tls-listen " : "--listen ") + spec.text;
    std::vector<ListenAddress> addresses;
    try {
      addresses = ResolveListen(spec);
    } catch (const StartError& error) {
      report.Error(error.what());
      continue;
    }
    for (const ListenAddress& address : addresses) {
      const int error = TryBind(address);
      if (error == EADDRINUSE) {
        report.Warning(where + ": the port is in use (by the running service, or another "
                               "program: the start fails unless it is free then)");
      } else if (error != 0) {
        report.Error(BindFailure(where, error, PortOf(address)));
      }
    }
  }
}

void CheckExtension(Report& report, const ExtensionFile& file,
                    const std::vector<MountSpec>& mounts) {
  StderrCapture capture;
  std::string failure;
  try {
    std::unique_ptr<Extension> extension = Extension::Load(file.file);
    extension->Terminate();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  for (const std::string& line : capture.Lines()) report.Echo(line);
  if (!failure.empty()) report.Error("--mount " + MountedAt(file, mounts) + ": " + failure);
}

// What the service reads, checked as the process runs now; user: the --user name, or
// empty.
void CheckFilesAndExtensions(Report& report, const Options& options, const std::string& user) {
  if (!options.docroot.empty()) CheckReadable(report, "--docroot", options.docroot, true);
  if (!options.cert_file.empty()) CheckReadable(report, "--cert", options.cert_file, false);
  if (!options.key_file.empty()) CheckReadable(report, "--key", options.key_file, false);
  if (!options.access_log.empty()) {
    CheckAccessLog(report, options.access_log);
    if (!user.empty()) {
      const std::string problem = UnwritableLogFolder(options.access_log, user);
      if (!problem.empty()) report.Warning(problem);
    }
  }
  CheckTls(report, options);
  for (const ExtensionFile& file : GroupByFile(options.mounts)) {
    CheckExtension(report, file, options.mounts);
  }
}

// The child of CheckAsUser: becomes user, checks, writes its counts to counts, and ends.
[[noreturn]] void CheckInChild(int counts, const Options& options, const ServiceUser& user) {
  Report own;
  try {
    BecomeUser(user);
    CheckFilesAndExtensions(own, options, user.name);
  } catch (const StartError& error) {
    own.Error(error.what());
  }
  const unsigned sent[2] = {own.errors(), own.warnings()};
  const bool whole = write(counts, sent, sizeof sent) == static_cast<ssize_t>(sizeof sent);
  std::fflush(nullptr);
  _exit(whole ? 0 : 1);
}

// CheckFilesAndExtensions in a child process that has become user first, its lines on
// the same standard error and its counts added to report's.
void CheckAsUser(Report& report, const Options& options, const ServiceUser& user) {
  int counts[2];
  if (pipe(counts) != 0) {
    report.Error(ErrnoText("--user " + user.name + ": pipe", errno));
    return;
  }
  FileDescriptor reading(counts[0]);
  FileDescriptor writing(counts[1]);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    report.Error(ErrnoText("--user " + user.name + ": fork", errno));
    return;
  }
  if (child == 0) CheckInChild(writing.get(), options, user);
  writing = FileDescriptor();  // the child's end: its exit ends the read below
  unsigned received[2] = {0, 0};
  const ssize_t got = read(reading.get(), received, sizeof received);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof received) && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    report.Add(received[0], received[1]);
  } else {
    report.Error("--user " + user.name + ": the check as that user did not finish" +
                 (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
                                      : std::string()));
  }
  std::printf("lumohost: the files and the extensions were checked as user %s\n",
              user.name.c_str());
}

}  // namespace

int RunCheck(const Options& options) {
  checks_only = true;
  Report report;
  std::optional<ServiceUser> user;
  std::string running_as;  // --user's name when the check runs as that user already
  if (!options.user.empty()) {
    try {
      user = UserToBecome(options.user);
      if (!user) running_as = options.user;
    } catch (const StartError& error) {
      report.Error(error.what());
    }
  }
  if (user) {
    CheckAsUser(report, options, *user);
  } else {
    CheckFilesAndExtensions(report, options, running_as);
  }
  CheckListeners(report, options);
  CheckTrustedProxies(report, options.trusted_proxies);
  return report.Finish();
}

}  // namespace lumo::host

extern "C" __attribute__((visibility("default"))) int HostChecksOnly() {
  return lumo::host::checks_only ? 1 : 0;
}
