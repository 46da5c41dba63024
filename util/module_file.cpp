#include "util/module_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace lumo {
namespace {

std::string& Override() {
  static std::string path;
  return path;
}

std::string LoadedModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadedModulePath), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
    return {};
  }
  std::string name = info.dli_fname;
  // A library opened by a relative path is named relative to the directory the process
  // had then; symbolic links are kept, so an installation may link to a shared build.
  char cwd[PATH_MAX];
  if (name.front() != '/' && getcwd(cwd, sizeof cwd)) name = std::string(cwd) + "/" + name;
  return name;
}

}  // namespace

std::string GetOwnModuleFileName() {
  if (!Override().empty()) return Override();
  static const std::string path = LoadedModulePath();
  return path;
}

void OverrideOwnModuleFileName(const std::string& path) { Override() = path; }

}  // namespace lumo
