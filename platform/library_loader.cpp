#include "platform/library_loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/files.h"

namespace lumo {
namespace {

struct LoadedLibrary {
  void* dl = nullptr;
  int references = 0;
};

// The handle table. dlopen and dlclose keep their own reference counts; the table
// mirrors them so that one library keeps one handle for as long as it is loaded.
struct HandleTable {
  std::mutex mutex;
  std::map<ModuleHandle, LoadedLibrary> libraries;
  ModuleHandle next = kFirstModuleHandle;
};

// Built before, and destroyed after, every static object without a priority (an
// extension's application object among them), whose destructor may still free libraries.
HandleTable the_table __attribute__((init_priority(1000)));

HandleTable& Table() { return the_table; }

// The last part of a path, after the last separator.
std::string_view LastPart(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string LoaderError() {
  const char* text = dlerror();
  return text ? text : "unknown loader error";
}

}  // namespace

ModuleHandle LoadLibrary(std::string_view name, std::string* error) {
  std::string path = DiskPath(name);
  if (path.empty()) {
    if (error) *error = "empty library name";
    return 0;
  }
  if (LastPart(path).find('.') == std::string_view::npos) path += ".so";

  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);  // also keeps dlerror's text ours
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    if (error) *error = LoaderError();
    return 0;
  }
  for (auto& [handle, library] : table.libraries) {
    if (library.dl == dl) {
      ++library.references;
      return handle;
    }
  }
  ModuleHandle handle = table.next;
  // Handles are not reused while the process lives, short of 2^32 loads.
  table.next = table.next == UINT32_MAX ? kFirstModuleHandle : table.next + 1;
  table.libraries[handle] = LoadedLibrary{dl, 1};
  return handle;
}

void* GetProcAddress(ModuleHandle handle, std::string_view name) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.libraries.find(handle);
  if (it == table.libraries.end()) return nullptr;
  return dlsym(it->second.dl, std::string(name).c_str());
}

bool FreeLibrary(ModuleHandle handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.libraries.find(handle);
  if (it == table.libraries.end()) return false;
  void* dl = it->second.dl;
  if (--it->second.references == 0) table.libraries.erase(it);
  dlclose(dl);
  return true;
}

std::size_t LoadedLibraryCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.libraries.size();
}

}  // namespace lumo
