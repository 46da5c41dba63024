#include "host/extension.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "host/errors.h"

namespace lumo::host {
namespace {

// HSE_TERM_MUST_UNLOAD: the server unloads the library whatever the extension answers.
constexpr DWORD kTermMustUnload = 1;

constexpr DWORD kFirstMetricsBuffer = 16 * 1024;
constexpr int kMetricsCalls = 3;

std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

template <typename Function>
Function Resolve(void* handle, const std::string& file, const char* symbol) {
  dlerror();  // clear any earlier error, so that the text below is this look-up's
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    throw StartError("extension " + file + ": missing entry point " + symbol + ": " +
                     LoaderError());
  }
  return reinterpret_cast<Function>(address);
}

}  // namespace

void Extension::Unloader::operator()(void* handle) const { dlclose(handle); }

Extension::Extension(std::string file, std::unique_ptr<void, Unloader> handle)
    : file_(std::move(file)), handle_(std::move(handle)) {}

std::unique_ptr<Extension> Extension::Load(const std::string& file) {
  // An absolute path, symbolic links kept: the extension finds its own files beside the
  // name it was loaded under (an installation may link to a shared build), and a name
  // without "/" would make dlopen search the library path instead.
  std::error_code ignored;
  std::string path = std::filesystem::absolute(file, ignored).lexically_normal().string();
  std::unique_ptr<void, Unloader> handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) throw StartError("extension " + file + ": cannot load: " + LoaderError());
  std::unique_ptr<Extension> extension(new Extension(file, std::move(handle)));

  void* raw = extension->handle_.get();
  auto get_version = Resolve<GetExtensionVersionFn>(raw, file, "GetExtensionVersion");
  extension->proc_ = Resolve<HttpExtensionProcFn>(raw, file, "HttpExtensionProc");
  extension->terminate_ = Resolve<TerminateExtensionFn>(raw, file, "TerminateExtension");
  extension->metrics_ =
      reinterpret_cast<GetExtensionMetricsFn>(dlsym(raw, HSE_METRICS_ENTRY_POINT));

  HSE_VERSION_INFO version{};
  bool ok = false;
  try {
    ok = get_version(&version);
  } catch (...) {
    ok = false;
  }
  if (!ok) throw StartError("extension " + file + ": GetExtensionVersion failed");
  version.lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  extension->description_ = version.lpszExtensionDesc;
  extension->terminated_ = false;
  return extension;
}

Extension::~Extension() { Terminate(); }

DWORD Extension::Call(EXTENSION_CONTROL_BLOCK* ecb) const {
  try {
    return proc_(ecb);
  } catch (...) {
    return HSE_STATUS_ERROR;
  }
}

std::optional<std::string> Extension::Metrics() const {
  if (metrics_ == nullptr) return std::string();
  DWORD capacity = kFirstMetricsBuffer;
  for (int call = 0; call < kMetricsCalls; ++call) {
    std::string text(capacity, '\0');
    DWORD size = capacity;
    BOOL written = false;
    try {
      written = metrics_(text.data(), &size);
    } catch (...) {
      return std::nullopt;
    }
    if (written) {
      if (size == 0 || size > capacity || text[size - 1] != '\0') return std::nullopt;
      text.resize(size - 1);
      if (text.find('\0') != std::string::npos) return std::nullopt;
      return text;
    }
    if (size <= capacity || size > kMaxMetricsBytes) return std::nullopt;
    capacity = std::min(kMaxMetricsBytes, size + size / 4);
  }
  return std::nullopt;
}

void Extension::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  try {
    terminate_(kTermMustUnload);
  } catch (...) {
    // The library is unloaded whatever TerminateExtension does.
  }
}

}  // namespace lumo::host
