// The full file name of the module (shared library or program) that holds this code.
// Fixed for the life of the process; safe from any thread.
#pragma once

#include <string>

namespace lumo {

// The path of the file that holds this code, as the loader opened it; empty when the
// system cannot tell. Inside lumoweb.so it is the library, not the host's executable.
std::string GetOwnModuleFileName();

// Makes GetOwnModuleFileName answer path instead, for tests that place an installation
// in a temporary folder; an empty path restores the real answer. Call it only while no
// request runs.
void OverrideOwnModuleFileName(const std::string& path);

}  // namespace lumo
