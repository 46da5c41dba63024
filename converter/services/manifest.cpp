#include "converter/services/manifest.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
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

using Json = nlohmann::ordered_json;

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
    // An unreadable file adds no canvas.
    StatusOr<std::vector<TiffPageInfo>> listed = ListTiffPages(fd);
    const std::vector<TiffPageInfo> pages =
        listed.ok() ? std::move(listed).value() : std::vector<TiffPageInfo>();
    for (size_t p = 0; p < pages.size(); ++p) {
      const PageSize shown = ShownPageSize(pages[p]);
      if (shown.width > 0 && shown.height > 0) add(static_cast<int>(p), shown.width, shown.height, true);
    }
  } else if (file->kind != FileKind::kOther) {
    PictureHeader header;
    if (ReadPictureHeader(fd, header) && header.width > 0 && header.height > 0) {
      add(0, header.width, header.height, false);
    }
  }
}

Json NoneLabel(const std::string& text) { return {{"none", Json::array({text})}}; }

Json ImageServices(const Canvas& canvas) {
  const Json service = {{"id", canvas.service}, {"type", "ImageService3"}, {"profile", "level2"}};
  return Json::array({service});
}

Json Thumbnail(const Canvas& canvas) {
  return {{"id", canvas.service + "/full/!200,200/0/default.jpg"},
          {"type", "Image"},
          {"format", "image/jpeg"},
          {"service", ImageServices(canvas)}};
}

Json FullImage(const Canvas& canvas) {
  return {{"id", canvas.service + "/full/max/0/default.jpg"},
          {"type", "Image"},
          {"format", "image/jpeg"},
          {"width", canvas.width},
          {"height", canvas.height},
          {"service", ImageServices(canvas)}};
}

// The canvas's one annotation page: the page at full size painted on it.
Json PaintingPage(const Canvas& canvas, const std::string& canvas_id) {
  const Json painting = {{"id", canvas_id + "/painting"},
                         {"type", "Annotation"},
                         {"motivation", "painting"},
                         {"target", canvas_id},
                         {"body", FullImage(canvas)}};
  return {{"id", canvas_id + "/page"}, {"type", "AnnotationPage"}, {"items", Json::array({painting})}};
}

Json CanvasJson(const Canvas& canvas, const std::string& canvas_id) {
  return {{"id", canvas_id},
          {"type", "Canvas"},
          {"label", NoneLabel(canvas.label)},
          {"width", canvas.width},
          {"height", canvas.height},
          {"thumbnail", Json::array({Thumbnail(canvas)})},
          {"items", Json::array({PaintingPage(canvas, canvas_id)})}};
}

// The manifest of the canvases, found for the request's id.
Json ManifestJson(const ManifestRequest& request, const std::vector<Canvas>& canvases) {
  const std::string address = request.base + "/iiif/manifest/" + PercentEncode(request.id);
  Json items = Json::array();
  for (size_t i = 0; i < canvases.size(); ++i) {
    items.push_back(CanvasJson(canvases[i], address + "/canvas/" + std::to_string(i)));
  }
  return {{"@context", "http://iiif.io/api/presentation/3/context.json"},
          {"id", request.port == 443 ? address + "?Security=" + PercentEncode(request.security)
                                     : address},
          {"type", "Manifest"},
          {"label", NoneLabel(request.id)},
          {"items", std::move(items)}};
}

// The stored files of the request's id, in the list page's order.
std::vector<DirEntry> StoredFiles(const ManifestRequest& request, const Settings& settings) {
  const std::string mask = settings.source + BuildStoragePath(request.id, settings.pattern) + "*.*";
  std::vector<DirEntry> files = FindMatchingEntries(mask);
  std::erase_if(files, [](const DirEntry& entry) { return entry.is_directory; });
  return files;
}

// The canvases of the files.
std::vector<Canvas> FindCanvases(const ManifestRequest& request, const Settings& settings,
                                 const std::vector<DirEntry>& files) {
  const std::vector<std::string> each_root = ResolveEachRoot(ImageRoots(settings));
  const std::vector<std::string> roots = ExistingRoots(each_root);
  std::vector<Canvas> canvases;
  for (const DirEntry& file : files) {
    AddFileCanvases(file.name, settings.source + BuildStoragePath(file.name, settings.pattern),
                    request, roots, each_root, canvases);
  }
  return canvases;
}

// 200 with the manifest of the id; 404 when nothing is stored for it, 413 when it names
// more files than a manifest lists.
PictureReply ManifestReply(const ManifestRequest& request, const Settings& settings) {
  const std::vector<DirEntry> files = StoredFiles(request, settings);
  if (files.size() > settings.manifest_limit) {
    return FailureReply(413, "Too many files: a manifest lists at most " +
                                 std::to_string(settings.manifest_limit) + ".",
                        std::to_string(files.size()) + " files, more than manifestlimit " +
                            std::to_string(settings.manifest_limit));
  }
  const std::vector<Canvas> canvases = FindCanvases(request, settings, files);
  if (canvases.empty()) {
    return FailureReply(404, "Not found: nothing is stored for the id.", "nothing stored");
  }
  PictureReply reply;
  reply.body = JsonText(ManifestJson(request, canvases)) + "\n";
  reply.content_type =
      request.accept.find("application/ld+json") != std::string::npos
          ? "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\""
          : "application/json";
  reply.headers.emplace_back("Cache-Control", "no-cache");
  return reply;
}

}  // namespace

PictureReply ServeManifest(const ManifestRequest& request, const Settings& settings) {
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
    reply = ManifestReply(request, settings);
  }
  return reply;
}

}  // namespace lumo::converter
