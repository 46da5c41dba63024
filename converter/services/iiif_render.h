// One image of the image service made from its region at the size asked
// (converter/services/cut_page.h): laid over white when it has alpha, mirrored, turned,
// reduced to the quality and encoded. Works on its own images; the decoded
// page is only read, so any number of requests may cut from it at once.
#pragma once

#include <string>

#include "converter/render/vips_image.h"
#include "converter/services/iiif_request.h"

namespace lumo::converter {

struct EncodedImage {
  bool ok = false;
  std::string bytes;
  std::string error;  // why it failed, when !ok
};

EncodedImage FinishImage(VipsImagePtr image, const ImageOperation& operation);

// Whether this libvips writes WebP.
bool WebpAvailable();

}  // namespace lumo::converter
