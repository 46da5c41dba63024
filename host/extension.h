// A loaded extension library. The owner holds the dlopen handle from the moment it is
// opened, resolves the three entry points and the optional GetExtensionMetrics
// (isapi/extension_metrics.h), and on destruction calls TerminateExtension (once) and
// unloads the library. Not copyable. Call and Metrics may run on many threads at once;
// Terminate and destruction only after every call has returned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "isapi/extension_metrics.h"
#include "isapi/httpext.h"

namespace lumo::host {

class Extension {
 public:
  // Loads file, resolves GetExtensionVersion, HttpExtensionProc and TerminateExtension
  // and calls GetExtensionVersion. Throws StartError naming the file (and the missing
  // symbol, with the loader's own text) when any step fails.
  static std::unique_ptr<Extension> Load(const std::string& file);

  ~Extension();
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  const std::string& file() const { return file_; }
  const std::string& description() const { return description_; }

  // HttpExtensionProc; an exception thrown out of the extension counts as an error.
  DWORD Call(EXTENSION_CONTROL_BLOCK* ecb) const;

  // The extension's own metrics text: empty when it exports no GetExtensionMetrics; none
  // when the call breaks the entry point's contract (it fails or throws, it gives a size
  // out of bounds, or a text without its terminating zero or with a zero inside it). A
  // buffer found too small is enlarged to the size asked (and a quarter more, for
  // figures that grow meanwhile) at most twice, up to kMaxMetricsBytes.
  std::optional<std::string> Metrics() const;
  static constexpr DWORD kMaxMetricsBytes = 4u << 20;

  // TerminateExtension, at most once; later calls do nothing.
  void Terminate();

 private:
  struct Unloader {
    void operator()(void* handle) const;
  };

  Extension(std::string file, std::unique_ptr<void, Unloader> handle);

  std::string file_;
  std::string description_;
  std::unique_ptr<void, Unloader> handle_;
  HttpExtensionProcFn proc_ = nullptr;
  TerminateExtensionFn terminate_ = nullptr;
  GetExtensionMetricsFn metrics_ = nullptr;  // optional
  bool terminated_ = true;  // nothing to terminate until GetExtensionVersion succeeded
};

}  // namespace lumo::host
