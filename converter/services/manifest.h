// The IIIF Presentation 3.0 manifest of an image id, below the converter's mount:
//   iiif/manifest/{id}[?Security=…]
// The id's stored files are found as the list page finds them (getsource and getpattern
// of the settings, the same name matching and order, the same id checks): one canvas per
// full page of a TIFF (that page's size as shown), one per JPEG, PNG or GIF picture, each
// with its image service (converter/services/image_service.h) and a thumbnail. On port 443 the id
// needs its own code, as the list page does, and every service identifier carries a fresh
// code. Safe from any thread.
#pragma once

#include <string>

#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

struct ManifestRequest {
  std::string base;  // the converter's public address: scheme, host, port and mount
  std::string id;    // the decoded image id
  int port = 0;
  std::string security;  // the "Security" field
  std::string accept;
};

// 200 with the manifest; 400 for an unsafe id, 403 for a bad code on port 443, 404 for
// an empty id or when nothing is stored.
PictureReply ServeManifest(const ManifestRequest& request, const Settings& settings);

}  // namespace lumo::converter
