// libvips images owned by unique_ptr, and one step of a pipeline that replaces an image
// with the result of an operation on it. A failed step names the operation only:
// libvips's own message sits in its process-wide error buffer, which may hold other
// requests' messages and is never read.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

namespace lumo::converter {

struct VipsUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using VipsImagePtr = std::unique_ptr<VipsImage, VipsUnref>;

// Runs operation(image, &out); on success image becomes out, on failure error says
// "libvips cannot " + what.
template <typename Operation>
bool ApplyVips(VipsImagePtr& image, std::string& error, const char* what, Operation operation) {
  VipsImage* out = nullptr;
  if (operation(image.get(), &out) != 0) {
    error = std::string("libvips cannot ") + what;
    return false;
  }
  image.reset(out);
  return true;
}

}  // namespace lumo::converter
