#include "host/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/extension.h"
#include "host/extension_files.h"

namespace lumo::host {
namespace {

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

}  // namespace

int RunCheck(const Options& options) {
  Report report;
  if (!options.docroot.empty()) CheckReadable(report, "--docroot", options.docroot, true);
  if (!options.cert_file.empty()) CheckReadable(report, "--cert", options.cert_file, false);
  if (!options.key_file.empty()) CheckReadable(report, "--key", options.key_file, false);
  if (!options.access_log.empty()) CheckAccessLog(report, options.access_log);
  CheckTrustedProxies(report, options.trusted_proxies);
  for (const ExtensionFile& file : GroupByFile(options.mounts)) {
    CheckExtension(report, file, options.mounts);
  }
  return report.Finish();
}

}  // namespace lumo::host
