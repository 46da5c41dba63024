// Start-up checks of an extension's installation, for its administrator. Each problem
// found is one finding; an extension writes them to standard error when it is loaded,
// one line each: "NAME: error: TEXT", "NAME: warning: TEXT" or "NAME: note: TEXT".
// Errors are what stops the extension from working; warnings and notes are not.
// Nothing here changes how requests are answered. Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo {

enum class Severity { kNote, kWarning, kError };

struct Finding {
  Severity severity;
  std::string text;
};

using Findings = std::vector<Finding>;

// A folder the extension reads: missing, not a folder, or not readable (errors). what
// names it in the text, for instance "getsource".
Findings CheckFolder(std::string_view what, const std::string& path);

// The "NAME: SEVERITY: TEXT" lines of findings, each ending in a line break.
std::string FindingLines(std::string_view name, const Findings& findings);

// FindingLines on standard error, written at once.
void ReportFindings(std::string_view name, const Findings& findings);

}  // namespace lumo
