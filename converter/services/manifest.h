// The IIIF Presentation 3.0 manifest of an image id, and its canvases, below the
// converter's mount:
//   iiif/manifest/{id}[?Security=…]                        the manifest
//   iiif/manifest/{id}/canvas/{page identifier}            one canvas, partOf the manifest
//   iiif/manifest/{id}/canvas/{page identifier}/page       its annotation page
//   iiif/manifest/{id}/canvas/{page identifier}/painting   the annotation painting it
// The id's stored files are found as the list page finds them (getsource and getpattern
// of the settings, the same name matching and order, the same id checks): one canvas per
// full page of a TIFF (that page's size as shown), one per JPEG, PNG or GIF picture, each
// with its image service (converter/services/image_service.h) and a thumbnail. A canvas
// is named by its page's identifier without a code (file and page), so that it keeps its
// address when files are added beside its own. On port 443 the id needs its own code, as
// the list page does, and every service identifier carries a fresh code; or a grant for
// the id (converter/access/request_access.h), and then no address carries a code. Safe
// from any thread.
#pragma once

#include <string>

#include "converter/access/request_access.h"
#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

struct ManifestRequest {
  std::string base;  // the converter's public address: scheme, host, port and mount
  std::string path;  // the decoded path below "{mount}/iiif/manifest/": "{id}[/canvas/…]"
  std::string security;  // the "Security" field
  std::string accept, accept_encoding, if_none_match, if_modified_since;
};

// 200 with the document (ETag, Last-Modified, 304, gzip: converter/services/json_reply.h);
// failures as JSON: 400 for an unsafe id, 403 for a bad code on port 443, 404 for an
// empty id, when nothing is stored, or for a canvas the id does not hold, 413 for an id
// naming more than manifestlimit files.
PictureReply ServeManifest(const ManifestRequest& request, RequestAccess& access,
                           const Settings& settings);

}  // namespace lumo::converter
