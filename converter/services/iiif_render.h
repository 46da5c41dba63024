// One image of the image service made from its region at the size asked
// (converter/services/cut_page.h): laid over white when it has alpha, mirrored, turned,
// reduced to the quality and encoded. A JPEG of pixels cut from a decoded page as they
// are (most tiles) is encoded from them in the calling thread
// (converter/render/jpeg_output.h); everything else by libvips. Works on its own images;
// the decoded page is only read, so any number of requests may cut from it at once.
#pragma once

#include <optional>
#include <string>

#include "converter/pages/decoded_pixels.h"
#include "converter/render/vips_image.h"
#include "converter/services/iiif_request.h"

namespace lumo::converter {

struct EncodedImage {
  bool ok = false;
  std::string bytes;
  std::string error;  // why it failed, when !ok
};

// rows: the image's pixels where they lie, when it is cut from them as they are.
EncodedImage FinishImage(VipsImagePtr image, const std::optional<PixelRows>& rows,
                         const ImageOperation& operation);

// Whether this libvips writes WebP.
bool WebpAvailable();

}  // namespace lumo::converter
