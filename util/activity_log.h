// The activity log as every part of an extension sees it: a place to add one line. The
// viewer's module state is the log of the viewer extension and installs itself when the
// extension loads; where no log is installed (the converter, lumocode), lines go nowhere.
// Safe from any thread; the installed log does its own locking.
#pragma once

#include <string_view>

namespace lumo {

using LogLineWriter = void (*)(std::string_view message);

// Makes writer the activity log. Called once, before any request.
void InstallActivityLog(LogLineWriter writer);

// Adds one line to the installed activity log, if any (which may drop it while
// logging is off).
void AddLogLine(std::string_view message);

}  // namespace lumo
