/*
 * Looks up HostChecksOnly in the process on each call; a zero result means requests will follow.
 */
#include "frame/host_mode.h"

#include <dlfcn.h>

#include "isapi/host_checks.h"

namespace lumo {

bool HostWillServe() {
  const auto checks_only =
      reinterpret_cast<HostChecksOnlyFn>(dlsym(RTLD_DEFAULT, HSE_HOST_CHECKS_ONLY));
  return checks_only != nullptr && checks_only() == 0;
}

}  // namespace lumo
