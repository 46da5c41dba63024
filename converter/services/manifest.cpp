#include "converter/services/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "converter/decode/render_plan.h"
#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "converter/services/id_files.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/image_service.h"
#include "converter/services/json_reply.h"
#include "converter/services/json_text.h"
#include "converter/workers/decoders.h"
#include "platform/dir_enum.h"
#include "platform/files.h"
#include "security/codes.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kContext[] = "http://iiif.io/api/presentation/3/context.json";

// One canvas: a page of a stored file with its size as shown.
struct Canvas {
  std::string key;  // the page's identifier without a code: the canvas's own name
  std::string label;
  std::string service;  // the page's image service address
  std::uint32_t width = 0, height = 0;
};

// One stored file of the id that shows at least one page.
struct Document {
  std::string name;       // the file's name, as listed
  std::string link_path;  // the path as the list page's links name it
  std::string key;        // the file's identifier without page and code
  FileKind kind = FileKind::kOther;
  struct stat status {};
  std::vector<Canvas> canvases;
};

// Where the documents of one request live.
struct Addresses {
  std::string manifest;  // the manifest's address, without a query
  std::string id;        // the manifest's id: with codes, with the id's code
  std::string Canvas(const converter::Canvas& canvas) const { return manifest + "/canvas/" + canvas.key; }
};

Json NoneLabel(const std::string& text) { return {{"none", Json::array({text})}}; }
Json EnglishLabel(const std::string& text) { return {{"en", Json::array({text})}}; }

// The pages of one stored file; nothing when it is not a picture the converter serves.
// path: the file as the disk names it.
std::optional<Document> ReadDocument(const DirEntry& entry, const std::string& path,
                                     const std::string& link_path, const ManifestRequest& request,
                                     bool codes, const std::vector<std::string>& roots,
                                     const std::vector<std::string>& each_root) {
  FileRefusal refusal;
  std::optional<StoredFile> file = OpenStoredFile(path, roots, refusal, PathForm::kDisk);
  if (!file) return std::nullopt;
  std::optional<PageIdentifier> id = IdentifyFile(file->path, each_root, 0);
  if (!id) return std::nullopt;
  Document document{entry.name, link_path, "", file->kind, file->status, {}};
  const std::string first = FormatPageIdentifier(*id);
  document.key = first.substr(0, first.find('.'));
  const std::string code = codes ? MakeSecurityCode(FileNameOf(id->relative_path)) : "";
  auto add = [&](int page, std::uint32_t width, std::uint32_t height, bool paged) {
    id->page = page;
    id->code.clear();
    std::string key = FormatPageIdentifier(*id);
    id->code = code;
    document.canvases.push_back(
        Canvas{std::move(key), paged ? entry.name + ", page " + std::to_string(page + 1) : entry.name,
               ImageServiceAddress(request.base, FormatPageIdentifier(*id)), width, height});
  };
  const int fd = file->fd.get();
  if (file->kind == FileKind::kTiff) {
    // An unreadable file adds no canvas.
    StatusOr<std::vector<TiffPageInfo>> listed = decoders::ListTiffPages(fd);
    const std::vector<TiffPageInfo> pages =
        listed.ok() ? std::move(listed).value() : std::vector<TiffPageInfo>();
    for (size_t p = 0; p < pages.size(); ++p) {
      const PageSize shown = ShownPageSize(pages[p]);
      if (shown.width > 0 && shown.height > 0) add(static_cast<int>(p), shown.width, shown.height, true);
    }
  } else if (file->kind != FileKind::kOther) {
    PictureHeader header;
    if (decoders::ReadPictureHeader(fd, header) && header.width > 0 && header.height > 0) {
      add(0, header.width, header.height, false);
    }
  }
  if (document.canvases.empty()) return std::nullopt;
  return document;
}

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

// The annotation that paints the page at full size on its canvas.
Json Painting(const Canvas& canvas, const std::string& canvas_id) {
  return {{"id", canvas_id + "/painting"},
          {"type", "Annotation"},
          {"motivation", "painting"},
          {"target", canvas_id},
          {"body", FullImage(canvas)}};
}

// The canvas's one annotation page.
Json PaintingPage(const Canvas& canvas, const std::string& canvas_id) {
  return {{"id", canvas_id + "/page"},
          {"type", "AnnotationPage"},
          {"items", Json::array({Painting(canvas, canvas_id)})}};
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

// The object as a document of its own: the context first.
Json WithContext(const Json& object) {
  Json document = {{"@context", kContext}};
  for (const auto& member : object.items()) document[member.key()] = member.value();
  return document;
}

// "2024-05-01T10:00:00Z".
std::string IsoDate(std::time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// "1,234,567 bytes".
std::string SizeText(std::uint64_t bytes) {
  std::string digits = std::to_string(bytes);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + (bytes == 1 ? " byte" : " bytes");
}

std::string Count(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

Json Entry(const std::string& label, Json values) {
  return {{"label", EnglishLabel(label)}, {"value", {{"none", std::move(values)}}}};
}

std::size_t PageCount(const std::vector<Document>& documents) {
  std::size_t pages = 0;
  for (const Document& document : documents) pages += document.canvases.size();
  return pages;
}

// File name, page count, file date and size of the documents: one value a file.
Json Metadata(const std::vector<Document>& documents) {
  Json names = Json::array(), dates = Json::array(), sizes = Json::array();
  for (const Document& document : documents) {
    names.push_back(document.name);
    dates.push_back(IsoDate(document.status.st_mtim.tv_sec));
    sizes.push_back(SizeText(static_cast<std::uint64_t>(document.status.st_size)));
  }
  return Json::array({Entry(documents.size() == 1 ? "File name" : "File names", std::move(names)),
                      Entry("Pages", Json::array({std::to_string(PageCount(documents))})),
                      Entry(documents.size() == 1 ? "File date" : "File dates", std::move(dates)),
                      Entry(documents.size() == 1 ? "Size" : "Sizes", std::move(sizes))});
}

// The origin of an address: scheme, host and port.
std::string OriginOf(const std::string& address) {
  const size_t scheme = address.find("://");
  const size_t path = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? address : address.substr(0, path);
}

// The list page of the id: the viewer lies beside the converter, in the same folder, as
// the viewer's own links to the converter assume. With codes, the id's code goes along.
Json Homepage(const ManifestRequest& request, bool codes, const std::string& id) {
  const std::string folder = request.base.substr(0, request.base.rfind('/'));
  std::string page = folder + "/lumoweb.dll/ShowImage?id=" + PercentEncode(id);
  if (codes) page += "&Security=" + PercentEncode(request.security);
  return Json::array({{{"id", page},
                       {"type", "Text"},
                       {"label", EnglishLabel("The list page of " + id)},
                       {"format", "text/html"}}});
}

// The provider the settings name; nothing when they name none.
std::optional<Json> Provider(const ManifestRequest& request, const Settings& settings) {
  if (settings.iiif_provider.empty()) return std::nullopt;
  const std::string& url = settings.iiif_provider_url;
  Json agent = {{"id", url.empty() ? OriginOf(request.base) + "/" : url},
                {"type", "Agent"},
                {"label", NoneLabel(settings.iiif_provider)}};
  if (!url.empty()) {
    agent["homepage"] = Json::array({{{"id", url},
                                      {"type", "Text"},
                                      {"label", NoneLabel(settings.iiif_provider)},
                                      {"format", "text/html"}}});
  }
  return Json::array({std::move(agent)});
}

// The stored files as they are, each through the converter's "/getImage" with
// "original=1", with its media type; then the id's PDF (converter/services/pdf_service.h).
Json Renderings(const ManifestRequest& request, bool codes, const std::string& id,
                const std::vector<Document>& documents) {
  Json renderings = Json::array();
  for (const Document& document : documents) {
    std::string link = request.base + "/getImage?filename=" + PercentEncode(document.link_path) + "&original=1";
    if (codes) link += "&Security=" + PercentEncode(MakeSecurityCode(FileNameOf(document.link_path)));
    renderings.push_back({{"id", link},
                          {"type", "Image"},
                          {"label", NoneLabel(document.name)},
                          {"format", std::string(PassThroughContentType(document.kind))}});
  }
  std::string pdf = request.base + "/pdf/" + PercentEncode(id);
  if (codes) pdf += "?Security=" + PercentEncode(request.security);
  renderings.push_back({{"id", pdf},
                        {"type", "Text"},
                        {"label", EnglishLabel("PDF of " + id)},
                        {"format", "application/pdf"}});
  return renderings;
}

// One range a file, for an id of several files.
Json Structures(const Addresses& at, const std::vector<Document>& documents) {
  Json ranges = Json::array();
  for (const Document& document : documents) {
    Json items = Json::array();
    for (const Canvas& canvas : document.canvases) {
      items.push_back({{"id", at.Canvas(canvas)}, {"type", "Canvas"}});
    }
    ranges.push_back({{"id", at.manifest + "/range/" + document.key},
                      {"type", "Range"},
                      {"label", NoneLabel(document.name)},
                      {"metadata", Metadata({document})},
                      {"items", std::move(items)}});
  }
  return ranges;
}

Json ManifestJson(const ManifestRequest& request, bool codes, const Settings& settings,
                  const std::string& id, const Addresses& at,
                  const std::vector<Document>& documents) {
  Json items = Json::array();
  for (const Document& document : documents) {
    for (const Canvas& canvas : document.canvases) items.push_back(CanvasJson(canvas, at.Canvas(canvas)));
  }
  const std::size_t pages = PageCount(documents);
  std::time_t oldest = documents.front().status.st_mtim.tv_sec;
  for (const Document& document : documents) oldest = std::min(oldest, document.status.st_mtim.tv_sec);
  Json manifest = {{"@context", kContext},
                   {"id", at.id},
                   {"type", "Manifest"},
                   {"label", NoneLabel(id)},
                   {"summary", EnglishLabel(Count(pages, "page") + " in " + Count(documents.size(), "file"))},
                   {"metadata", Metadata(documents)},
                   {"navDate", IsoDate(oldest)}};
  if (pages > 1) manifest["behavior"] = Json::array({"paged"});
  manifest["thumbnail"] = Json::array({Thumbnail(documents.front().canvases.front())});
  if (std::optional<Json> provider = Provider(request, settings)) manifest["provider"] = std::move(*provider);
  manifest["homepage"] = Homepage(request, codes, id);
  manifest["rendering"] = Renderings(request, codes, id, documents);
  manifest["items"] = std::move(items);
  if (documents.size() > 1) manifest["structures"] = Structures(at, documents);
  return manifest;
}

// The documents of the files that show pages.
std::vector<Document> ReadDocuments(const ManifestRequest& request, bool codes,
                                    const Settings& settings, const StoredFileList& stored) {
  const std::vector<std::string> each_root = ResolveEachRoot(ImageRoots(settings));
  const std::vector<std::string> roots = ExistingRoots(each_root);
  const std::string folder = DiskPath(stored.folder.substr(0, stored.folder.size() - 1));
  std::vector<Document> documents;
  for (const DirEntry& file : stored.files) {
    // The folder the file was found in, and the name exactly as listed: a name may hold
    // "\", which the system's paths take as a separator.
    const std::string link_path = stored.folder + file.name;
    if (std::optional<Document> document =
            ReadDocument(file, folder + "/" + file.name, link_path, request, codes, roots,
                         each_root)) {
      documents.push_back(std::move(*document));
    }
  }
  return documents;
}

// The document a path below the manifest names: the manifest (rest empty), or a canvas,
// its annotation page or its painting annotation; nothing for any other path.
std::optional<Json> NamedDocument(const ManifestRequest& request, bool codes,
                                  const Settings& settings, const std::string& id,
                                  const std::string& rest, const std::vector<Document>& documents) {
  Addresses at;
  at.manifest = request.base + "/iiif/manifest/" + PercentEncode(id);
  at.id = codes ? at.manifest + "?Security=" + PercentEncode(request.security) : at.manifest;
  if (rest.empty()) return ManifestJson(request, codes, settings, id, at, documents);
  if (!rest.starts_with("canvas/")) return std::nullopt;
  const std::string name = rest.substr(std::string("canvas/").size());
  const size_t slash = name.find('/');
  const std::string key = name.substr(0, slash);
  const std::string part = slash == std::string::npos ? "" : name.substr(slash + 1);
  for (const Document& document : documents) {
    for (const Canvas& canvas : document.canvases) {
      if (canvas.key != key) continue;
      const std::string canvas_id = at.Canvas(canvas);
      if (part == "page") return WithContext(PaintingPage(canvas, canvas_id));
      if (part == "painting") return WithContext(Painting(canvas, canvas_id));
      if (!part.empty()) return std::nullopt;
      Json json = WithContext(CanvasJson(canvas, canvas_id));
      json["partOf"] = Json::array({{{"id", at.id}, {"type", "Manifest"}}});
      return json;
    }
  }
  return std::nullopt;
}

// 200 with the document; 404 when nothing is stored for the id or the path names no
// document of it, 413 when it names more files than a manifest lists. With codes, every
// address that needs one carries one; a personal document is not for shared caches.
PictureReply DocumentReply(const ManifestRequest& request, bool codes, bool personal,
                           const Settings& settings, const std::string& id,
                           const std::string& rest) {
  const StoredFileList stored = StoredFiles(id, settings);
  if (stored.files.size() > settings.manifest_limit) {
    return FailureReply(413, "Too many files: a manifest lists at most " +
                                 std::to_string(settings.manifest_limit) + ".",
                        std::to_string(stored.files.size()) + " files, more than manifestlimit " +
                            std::to_string(settings.manifest_limit));
  }
  const std::vector<Document> documents = ReadDocuments(request, codes, settings, stored);
  if (documents.empty()) {
    return FailureReply(404, "Not found: nothing is stored for the id.", "nothing stored");
  }
  const std::optional<Json> document = NamedDocument(request, codes, settings, id, rest, documents);
  if (!document) return FailureReply(404, "Not found: the id holds no such canvas.", "no such canvas");
  std::time_t modified = 0;
  for (const Document& listed : documents) modified = std::max(modified, listed.status.st_mtim.tv_sec);
  PictureReply reply;
  reply.body = JsonText(*document) + "\n";
  reply.content_type = JsonMediaType(request.accept, kContext, true);
  FinishJsonReply(reply, {request.accept, request.accept_encoding, request.if_none_match,
                          request.if_modified_since, personal},
                  modified);
  return reply;
}

PictureReply Serve(const ManifestRequest& request, RequestAccess& access, const Settings& settings) {
  const size_t slash = request.path.find('/');
  const std::string id = request.path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : request.path.substr(slash + 1);
  if (std::optional<PictureReply> refusal = ImageIdRefusal(id, settings)) return *refusal;
  // A manifest read with a grant names every address without a code, so that it stays the
  // same while the grant holds; one read with a code carries fresh codes.
  const Access allowed = access.Check(id, request.security);
  if (allowed == Access::kRefused) return CodeRefusal();
  return DocumentReply(request, allowed == Access::kCoded, allowed != Access::kOpen, settings, id,
                       rest);
}

}  // namespace

PictureReply ServeManifest(const ManifestRequest& request, RequestAccess& access,
                           const Settings& settings) {
  return JsonFailure(Serve(request, access, settings));
}

}  // namespace lumo::converter
