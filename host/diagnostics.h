// The host's own lines: "lumohost: TEXT" on standard output (what it does) or standard
// error (what went wrong), each written at once so that lines of concurrent requests do
// not mix, and stamped with the local time in ISO 8601 with its offset
// ("2026-12-13T01:58:00+01:00 lumohost: ready"), except under systemd (JOURNAL_STREAM
// set), whose journal stamps every line itself. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumo::host {

void Say(std::string_view text);
void Complain(std::string_view text);

// The line as written: the stamp (unless under systemd), "lumohost: ", text, LF.
std::string HostLine(std::string_view text);

}  // namespace lumo::host
