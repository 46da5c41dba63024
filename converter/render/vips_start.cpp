// libvips's start for the whole process (see converter/render/render.h).
#include <dlfcn.h>
#include <vips/vips.h>

#include <mutex>

#include "converter/render/render.h"

namespace lumo::converter {
namespace {

// libvips's own warnings (a TIFF tag it does not know, and the like) would go to
// standard error beside the converter's one line per failure; they are dropped.
void DropLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Keeps libvips (and with it GLib) loaded for the rest of the process: its worker
// threads and registered types outlive an unloading of the converter.
void PinVipsLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&vips_init), &info) != 0 && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

struct VipsStart {
  bool started = false;
  std::string error;
};

VipsStart& TheStart() {
  static VipsStart start;
  return start;
}

std::once_flag start_once;

void StartOnce() {
  VipsStart& start = TheStart();
  if (VIPS_INIT("pixconv") != 0) {
    // Nothing else runs libvips yet: its message is this start's own.
    const char* text = vips_error_buffer();
    start.error = std::string("libvips cannot be started: ") + (text ? text : "");
    return;
  }
  PinVipsLibrary();
  // 8.14 cannot revalidate a cached file load: a file replaced in place would keep its
  // old pictures. Nothing is cached at all.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  // One thread per request: the server already runs requests side by side.
  vips_concurrency_set(1);
  g_log_set_handler("VIPS",
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                    DropLogMessage, nullptr);
  start.started = true;
}

}  // namespace

Status StartVips() {
  std::call_once(start_once, StartOnce);
  const VipsStart& start = TheStart();
  return start.started ? Status() : Status::Error(start.error);
}

void StopVips() {
  if (TheStart().started) vips_shutdown();
}

}  // namespace lumo::converter
