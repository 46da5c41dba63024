#include "converter/render.h"

#include <dlfcn.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace lumo {
namespace {

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips's error text (and clears it). The buffer is process-wide, so under load it
// may hold another request's message too; it only feeds the log.
std::string TakeVipsError() {
  char* text = vips_error_buffer_copy();
  std::string message = text ? text : "";
  g_free(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return message.empty() ? "libvips failed without a message" : message;
}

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
    start.error = "libvips cannot be started: " + TakeVipsError();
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

std::uint32_t Rounded(double value) {
  double rounded = std::rint(value);
  return rounded < 1 ? 1u : static_cast<std::uint32_t>(rounded);
}

bool Failed(RenderOutcome& outcome) {
  outcome.ok = false;
  outcome.error = TakeVipsError();
  return false;
}

// The image as 8-bit gray or RGB, with its alpha band if it has one.
bool ToEightBit(Image& image, RenderOutcome& outcome) {
  VipsImage* in = image.get();
  const bool alpha = vips_image_hasalpha(in);
  const int colour_bands = in->Bands - (alpha ? 1 : 0);
  const VipsInterpretation interpretation = vips_image_guess_interpretation(in);
  const bool gray = colour_bands <= 1 || interpretation == VIPS_INTERPRETATION_B_W ||
                    interpretation == VIPS_INTERPRETATION_GREY16;
  const VipsInterpretation target = gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  const bool ready = in->BandFmt == VIPS_FORMAT_UCHAR &&
                     ((gray && colour_bands == 1) ||
                      (!gray && colour_bands == 3 && interpretation == VIPS_INTERPRETATION_sRGB));
  VipsImage* out = nullptr;
  if (ready) return true;
  if (interpretation != target && vips_colourspace_issupported(in)) {
    if (vips_colourspace(in, &out, target, nullptr)) return Failed(outcome);
    image.reset(out);
    in = out;
  } else if (colour_bands != 1 && colour_bands != 3) {
    // No known colour space: keep the first (gray) or first three (colour) bands.
    if (vips_extract_band(in, &out, 0, "n", gray ? 1 : 3, nullptr)) return Failed(outcome);
    image.reset(out);
    in = out;
  }
  if (in->BandFmt != VIPS_FORMAT_UCHAR) {
    if (vips_cast(in, &out, VIPS_FORMAT_UCHAR, nullptr)) return Failed(outcome);
    image.reset(out);
  }
  return true;
}

bool Resize(Image& image, const RenderPlan& plan, RenderOutcome& outcome) {
  const double hscale = static_cast<double>(plan.out_width) / plan.page_width;
  const double vscale = static_cast<double>(plan.out_height) / plan.page_height;
  VipsImage* out = nullptr;
  if (vips_image_hasalpha(image.get())) {
    // Colours are scaled with their alpha applied, so that transparent pixels do not
    // bleed into their neighbours.
    if (vips_premultiply(image.get(), &out, nullptr)) return Failed(outcome);
    image.reset(out);
    if (vips_resize(image.get(), &out, hscale, "vscale", vscale, nullptr)) return Failed(outcome);
    image.reset(out);
    if (vips_unpremultiply(image.get(), &out, nullptr)) return Failed(outcome);
    image.reset(out);
    if (vips_cast(image.get(), &out, VIPS_FORMAT_UCHAR, nullptr)) return Failed(outcome);
    image.reset(out);
  } else {
    if (vips_resize(image.get(), &out, hscale, "vscale", vscale, nullptr)) return Failed(outcome);
    image.reset(out);
  }
  if (static_cast<std::uint32_t>(image->Xsize) != plan.out_width ||
      static_cast<std::uint32_t>(image->Ysize) != plan.out_height) {
    outcome.error = "scaling gave " + std::to_string(image->Xsize) + "x" +
                    std::to_string(image->Ysize) + " instead of " + std::to_string(plan.out_width) +
                    "x" + std::to_string(plan.out_height);
    return false;
  }
  return true;
}

}  // namespace

RenderPlan PlanRender(const TiffPageInfo& page, int requested_width) {
  RenderPlan plan;
  plan.directory = page.directory;
  plan.page_width = page.width;
  plan.page_height = page.height;
  plan.bilevel = page.Bilevel();
  double width = page.width, height = page.height;
  if (page.x_resolution > 0 && page.y_resolution > 0) {
    const double ratio = page.x_resolution / page.y_resolution;
    // Resolutions within a thousandth of each other count as equal.
    if (ratio > 1.001) {
      height = std::rint(height * ratio);
    } else if (ratio < 1 / 1.001) {
      width = std::rint(width / ratio);
    }
  }
  if (requested_width > 0 && requested_width < width) {
    height = std::max(1.0, std::rint(height * requested_width / width));
    width = requested_width;
  }
  const double stored = static_cast<double>(page.width) * page.height;
  plan.too_large = stored > static_cast<double>(kMaxPagePixels) ||
                   width * height > static_cast<double>(kMaxPagePixels) || page.width == 0 ||
                   page.height == 0;
  if (!plan.too_large) {
    plan.out_width = Rounded(width);
    plan.out_height = Rounded(height);
  }
  return plan;
}

bool StartVips(std::string* error) {
  std::call_once(start_once, StartOnce);
  const VipsStart& start = TheStart();
  if (!start.started && error) *error = start.error;
  return start.started;
}

RenderOutcome RenderTiffPage(int fd, const RenderPlan& plan) {
  RenderOutcome outcome;
  if (!StartVips(&outcome.error)) return outcome;

  std::unique_ptr<VipsSource, Unref> source(vips_source_new_from_descriptor(fd));
  if (!source) {
    Failed(outcome);
    return outcome;
  }
  VipsImage* loaded = nullptr;
  if (vips_tiffload_source(source.get(), &loaded, "page", plan.directory, "access",
                           VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr)) {
    Failed(outcome);
    return outcome;
  }
  Image image(loaded);
  if (static_cast<std::uint32_t>(image->Xsize) != plan.page_width ||
      static_cast<std::uint32_t>(image->Ysize) != plan.page_height) {
    outcome.error = "the page decodes as " + std::to_string(image->Xsize) + "x" +
                    std::to_string(image->Ysize) + ", its directory says " +
                    std::to_string(plan.page_width) + "x" + std::to_string(plan.page_height);
    return outcome;
  }

  int bitdepth = 8;
  if (plan.bilevel && !plan.Scaled() && image->Bands == 1 &&
      image->BandFmt == VIPS_FORMAT_UCHAR) {
    // Black is 0 and white 255: 1-bit output keeps both exactly.
    bitdepth = 1;
  } else {
    if (!ToEightBit(image, outcome)) return outcome;
    if (plan.Scaled() && !Resize(image, plan, outcome)) return outcome;
  }

  void* buffer = nullptr;
  size_t length = 0;
  if (vips_pngsave_buffer(image.get(), &buffer, &length, "bitdepth", bitdepth, nullptr)) {
    Failed(outcome);
    return outcome;
  }
  outcome.png.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  outcome.ok = true;
  return outcome;
}

}  // namespace lumo
