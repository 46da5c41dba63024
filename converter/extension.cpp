// The converter extension: its application object and installation check, served by the
// entry points of frame/extension_entry.cpp, and its fourth entry point, the metrics of
// isapi/extension_metrics.h (converter/converter_metrics.h).
#include <cstring>
#include <limits>
#include <string>

#include "converter/converter_metrics.h"
#include "converter/converter_module.h"
#include "converter/render/render.h"
#include "converter/startup_check.h"
#include "frame/extension_entry.h"
#include "isapi/extension_metrics.h"

namespace lumo {
namespace {

ExtensionApplication the_application(converter::TPixConvConverterModule::Class,
                                     "pixconv page converter", nullptr, converter::StopVips,
                                     converter::PrepareConverterToServe);

// The text and its terminating zero into buffer, by GetServerVariable's size rule.
BOOL CopyText(const std::string& text, char* buffer, DWORD* size) {
  if (size == nullptr || text.size() >= std::numeric_limits<DWORD>::max()) return false;
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *size = needed;
  return true;
}

}  // namespace

ExtensionApplication& TheExtensionApplication() { return the_application; }

std::string_view ExtensionName() { return "pixconv"; }

Findings CheckExtensionInstallation() { return converter::CheckConverterInstallation(); }

}  // namespace lumo

extern "C" __attribute__((visibility("default"))) BOOL GetExtensionMetrics(char* buffer,
                                                                           DWORD* size) {
  try {
    return lumo::CopyText(lumo::converter::ConverterMetrics(), buffer, size);
  } catch (...) {
    return false;
  }
}
