// The extensions' own metrics in the host's exposition: each loaded extension file's text
// (Extension::Metrics) once, after the host's families, in the order of the files' first
// mounts. A text is taken whole or not at all, so that one misbehaving extension never
// spoils a scrape: it is left out when its call broke the contract, when it does not end
// in a line break, or when a line is neither a family's HELP or TYPE line nor a sample of
// the family named last, or names a family written already (the host's or an earlier
// extension's). Safe from any thread, as the extensions' entry points are.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/extension.h"

namespace lumo::host {

// Whether text may follow an exposition whose families are `written`; when it may, the
// families it names join them.
bool AcceptFamilies(std::string_view text, std::set<std::string, std::less<>>& written);

// Appends to the host's own exposition the text of each extension that it accepts.
void AppendExtensionMetrics(std::string& exposition,
                            const std::vector<const Extension*>& extensions);

}  // namespace lumo::host
