// An extension that lacks TerminateExtension: the host must refuse to start with it.
#include "isapi/httpext.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  version->lpszExtensionDesc[0] = '\0';
  return true;
}

EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK*) { return HSE_STATUS_ERROR; }
