// Why the server loaded this extension, as the server's optional HostChecksOnly
// (isapi/host_checks.h) says.
#pragma once

namespace lumo {

// True when the server says it will send this extension requests (lumohost outside
// --check); false under a check, and where the server does not say.
bool HostWillServe();

}  // namespace lumo
