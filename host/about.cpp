#include "host/about.h"

#include <microhttpd.h>

#include <algorithm>
#include <string_view>

#include "host/options.h"

namespace lumo::host {

namespace {

// Where --help's descriptions begin: after "  --name VALUE" and at least one blank.
constexpr size_t kHelpColumn = 33;

// Appends the lines of text, the first after first_prefix, the others after prefix.
void AppendLines(std::string& out, std::string_view text, std::string_view first_prefix,
                 std::string_view prefix) {
  std::string_view line_prefix = first_prefix;
  while (true) {
    size_t end = text.find('\n');
    out.append(line_prefix).append(text.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    line_prefix = prefix;
  }
}

// "  --name VALUE", padded to where the description begins.
std::string OptionLabel(const OptionInfo& option) {
  std::string label = "  " + std::string(option.name);
  if (!option.value.empty()) label.append(" ").append(option.value);
  label.resize(std::max(label.size() + 1, kHelpColumn), ' ');
  return label;
}

// The options part of --help, group by group as OptionTable() has them.
std::string OptionsText() {
  std::string out;
  for (const OptionInfo& option : OptionTable()) {
    if (!option.heading.empty()) out.append("\n").append(option.heading).push_back('\n');
    AppendLines(out, option.help, OptionLabel(option), std::string(kHelpColumn, ' '));
    if (!option.note.empty()) AppendLines(out, option.note, "  ", "  ");
  }
  return out;
}

}  // namespace

std::string UsageText() {
  return "Usage: lumohost [OPTION]...\n"
         "A web server that runs web server extensions (ISAPI-style shared libraries).\n" +
         OptionsText() +
         R"(
SIGHUP reopens the access log. SIGINT or SIGTERM stops the server: it accepts no
new connections, lets requests in flight finish, calls TerminateExtension and
unloads the extensions.
The host's lines on standard output and standard error begin with the local time
(ISO 8601), except under systemd (JOURNAL_STREAM set), whose journal stamps them.
Exit status: 0 after a clean stop, 1 after a second stop signal or an unforeseen
error, 2 when the server cannot start (a bad option or configuration file line
among them: FILE:LINE: reason). The manual page lumohost(8) has the details.
)";
}

std::string VersionText() {
  // The host links libmicrohttpd only; libtiff and libvips are the extensions' own, so
  // their versions are the ones the package was built against.
  return std::string("lumohost " LUMO_VERSION "\n") + "libmicrohttpd " + MHD_get_version() +
         "\n"
         "libtiff " LUMO_TIFF_VERSION " (built against)\n"
         "libvips " LUMO_VIPS_VERSION " (built against)\n";
}

}  // namespace lumo::host
