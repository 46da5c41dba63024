// One image of the image service cut from a decoded page: the region (in the page's
// full-size pixels, mapped onto the decoded pixels when a huge page was decoded reduced)
// scaled to exactly the requested size from the page's smallest reduction that holds it
// (converter/render/page_cut.h), laid over white when it has alpha, mirrored, turned,
// reduced to the quality and encoded. Works on its own images; the decoded
// page is only read, so any number of requests may cut from it at once.
#pragma once

#include <string>

#include "converter/pages/page_cache.h"
#include "converter/services/iiif_request.h"

namespace lumo::converter {

struct EncodedImage {
  bool ok = false;
  std::string bytes;
  std::string error;  // why it failed, when !ok
};

EncodedImage RenderImageRegion(const DecodedPage& page, const ImageOperation& operation);

// Whether this libvips writes WebP.
bool WebpAvailable();

}  // namespace lumo::converter
