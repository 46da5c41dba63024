// lumohost's configuration file (--config FILE): one option a line, the long option's
// name without its dashes, blanks and the value ("listen 127.0.0.1:8080"). Blank lines
// and lines whose first character other than a blank is "#" are skipped; the value is
// the rest of the line up to a "#" after a blank (a comment: "access-log FILE # rotated"),
// or, when it begins with a double quote, the text up to the closing one, in which \"
// stands for " and \\ for \ (for a value that holds " #" or blanks at its ends).
// Options that repeat on the command line may repeat in the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"

namespace lumo::host {

// Applies the lines of text, the contents of file_name, to options in order. A bad line
// throws UsageError "FILE:LINE: reason": an unknown option, a missing or bad value, an
// option that belongs on the command line only (check, config, help, version), a
// control character, a quoted value without its closing quote or with a stray \.
void ApplyConfigText(Options& options, const std::string& file_name, std::string_view text);

// The options of a command line that may name a configuration file: the file's first,
// then the command line's, then FinishOptions. Listeners on the command line replace
// every listener of the file (and, when none of them is a TLS one, its cert, key and
// TLS priorities). Without --config, or with --help or
// --version, it is ParseOptions. Throws UsageError, for a file that cannot be read too,
// and for one that is not a regular file (a FIFO, a device) or is larger than 1 MiB.
Options LoadOptions(const std::vector<std::string>& args);

}  // namespace lumo::host
