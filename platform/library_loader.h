// The platform's library loader: dynamic libraries loaded at run time by name or path,
// their entries looked up by name, and freed again, in the manner the system expects
// of its platform (a module handle of 32 bits; any value below 32 means "not loaded").
// Handles are values of 32 or more that stand for dlopen handles; one process-wide
// table holds them. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

using ModuleHandle = std::uint32_t;

// The smallest handle that stands for a loaded library.
inline constexpr ModuleHandle kFirstModuleHandle = 32;

// Loads the library at name (a path, relative to the current directory when it holds a
// separator, or a bare name that the system's loader looks for in its own search
// order). "\" counts as a separator. A name whose last part has no extension gets the
// platform's default library extension, ".so". Loading a library that is already
// loaded yields its handle again and counts one more reference.
// Gives a handle of 32 or more on success, 0 on failure (and then error, when given,
// receives the loader's own text).
ModuleHandle LoadLibrary(std::string_view name, std::string* error = nullptr);

// The address of the entry called name in the loaded library; null when the library
// has no such entry or handle names no loaded library.
void* GetProcAddress(ModuleHandle handle, std::string_view name);

// Drops one reference to the library; the last one unloads it and retires the handle.
// False when handle names no loaded library.
bool FreeLibrary(ModuleHandle handle);

// How many handles the table holds now (for tests).
std::size_t LoadedLibraryCount();

}  // namespace lumo
