#include "converter/services/manifest.h"

#include <optional>
#include <vector>

#include "converter/decode/render_plan.h"
#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/image_service.h"
#include "converter/services/json_text.h"
#include "platform/dir_enum.h"
#include "security/codes.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

// One canvas: a page of a stored file with its size as shown.
struct Canvas {
  std::string label;
  std::string service;  // the page's image service address
  std::uint32_t width = 0, height = 0;
};

// The canvases of one stored file; none when it is not a picture the converter serves.
void AddFileCanvases(const std::string& name, const std::string& path,
                     const ManifestRequest& request, const std::vector<std::string>& roots,
                     const std::vector<std::string>& each_root, std::vector<Canvas>& canvases) {
  FileRefusal refusal;
  std::optional<StoredFile> file = OpenStoredFile(path, roots, refusal);
  if (!file) return;
  std::optional<PageIdentifier> id = IdentifyFile(file->path, each_root, 0);
  if (!id) return;
  if (request.port == 443) id->code = MakeSecurityCode(FileNameOf(id->relative_path));
  auto add = [&](int page, std::uint32_t width, std::uint32_t height, bool paged) {
    id->page = page;
    canvases.push_back(Canvas{paged ? name + ", page " + std::to_string(page + 1) : name,
                              ImageServiceAddress(request.base, FormatPageIdentifier(*id)), width,
                              height});
  };
  const int fd = file->fd.get();
  if (file->kind == FileKind::kTiff) {
    std::string error;
    const std::vector<TiffPageInfo> pages = ListTiffPages(fd, &error);
    for (size_t p = 0; p < pages.size(); ++p) {
      const PageSize shown = ShownPageSize(pages[p]);
      if (shown.width > 0 && shown.height > 0) add(static_cast<int>(p), shown.width, shown.height, true);
    }
  } else if (file->kind != FileKind::kOther) {
    std::uint32_t width = 0, height = 0;
    if (PictureShownSize(fd, width, height) && width > 0 && height > 0) add(0, width, height, false);
  }
}

std::string CanvasJson(const Canvas& canvas, const std::string& canvas_id) {
  const std::string service = "[{\"id\":" + JsonString(canvas.service) +
                              ",\"type\":\"ImageService3\",\"profile\":\"level2\"}]";
  const std::string size = "\"width\":" + std::to_string(canvas.width) +
                           ",\"height\":" + std::to_string(canvas.height);
  return "{\"id\":" + JsonString(canvas_id) + ",\"type\":\"Canvas\",\"label\":{\"none\":[" +
         JsonString(canvas.label) + "]}," + size + ",\"thumbnail\":[{\"id\":" +
         JsonString(canvas.service + "/full/!200,200/0/default.jpg") +
         ",\"type\":\"Image\",\"format\":\"image/jpeg\",\"service\":" + service +
         "}],\"items\":[{\"id\":" + JsonString(canvas_id + "/page") +
         ",\"type\":\"AnnotationPage\",\"items\":[{\"id\":" + JsonString(canvas_id + "/painting") +
         ",\"type\":\"Annotation\",\"motivation\":\"painting\",\"target\":" +
         JsonString(canvas_id) + ",\"body\":{\"id\":" +
         JsonString(canvas.service + "/full/max/0/default.jpg") +
         ",\"type\":\"Image\",\"format\":\"image/jpeg\"," + size + ",\"service\":" + service +
         "}}]}]}";
}

}  // namespace

PictureReply ServeManifest(const ManifestRequest& request, const ConverterSettings& settings) {
  PictureReply reply;
  if (request.id.empty()) {
    reply = FailureReply(404, "Not found: no image id.", "no image id");
  } else if (!IsSafeImageId(request.id) ||
             HasParentSegment(BuildStoragePath(request.id, settings.pattern))) {
    reply = FailureReply(400, "Bad request: invalid image id.", "invalid image id");
  } else if (request.port == 443 && !ValidateSecurityCode(request.security, request.id)) {
    reply = FailureReply(403, "Forbidden: the security code is missing, expired or wrong.",
                         "the security code does not validate");
  } else {
    const std::vector<std::string> each_root = ResolveEachRoot(settings.roots);
    const std::vector<std::string> roots = ExistingRoots(each_root);
    std::vector<Canvas> canvases;
    const std::string mask =
        settings.source + BuildStoragePath(request.id, settings.pattern) + "*.*";
    for (const DirEntry& entry : FindMatchingEntries(mask)) {
      if (entry.is_directory || entry.name == "." || entry.name == "..") continue;
      AddFileCanvases(entry.name, settings.source + BuildStoragePath(entry.name, settings.pattern),
                      request, roots, each_root, canvases);
    }
    if (canvases.empty()) {
      reply = FailureReply(404, "Not found: nothing is stored for the id.", "nothing stored");
    } else {
      std::string id = request.base + "/iiif/manifest/" + PercentEncode(request.id);
      if (request.port == 443) id += "?Security=" + PercentEncode(request.security);
      std::string items;
      for (size_t i = 0; i < canvases.size(); ++i) {
        const std::string canvas_id =
            request.base + "/iiif/manifest/" + PercentEncode(request.id) + "/canvas/" + std::to_string(i);
        items += (i ? "," : "") + CanvasJson(canvases[i], canvas_id);
      }
      reply.body = "{\"@context\":\"http://iiif.io/api/presentation/3/context.json\",\"id\":" +
                   JsonString(id) + ",\"type\":\"Manifest\",\"label\":{\"none\":[" +
                   JsonString(request.id) + "]},\"items\":[" + items + "]}\n";
      reply.content_type =
          request.accept.find("application/ld+json") != std::string::npos
              ? "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\""
              : "application/json";
      reply.headers.emplace_back("Cache-Control", "no-cache");
    }
  }
  AddServiceHeaders(reply);
  return reply;
}

}  // namespace lumo::converter
