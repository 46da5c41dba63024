// What each check of an extension's installation found, told to the administrator and the
// server. The first check's findings go to standard error as "NAME: SEVERITY: TEXT" lines;
// a later check writes its lines only when they differ from the previous check's, and a
// note when errors found before are gone, so that a check run every second by a readiness
// probe writes once per change. Every check's findings also go to the server when it
// offers HostCheckFindings (isapi/host_checks.h), with recheck for running the check
// again. Safe from any thread.
#pragma once

#include <string_view>

#include "isapi/host_checks.h"
#include "platform/installation_check.h"

namespace lumo {

void ReportCheck(std::string_view name, const Findings& findings, ExtensionRecheckFn recheck);

}  // namespace lumo
