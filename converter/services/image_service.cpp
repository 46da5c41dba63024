#include "converter/services/image_service.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "common/http_date.h"
#include "converter/decode/render_plan.h"
#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_pages.h"
#include "converter/render/render.h"
#include "converter/services/answer_cache.h"
#include "converter/services/auth_services.h"
#include "converter/services/cors.h"
#include "converter/services/http_cache.h"
#include "converter/services/iiif_identifier.h"
#include "converter/services/iiif_render.h"
#include "converter/services/json_reply.h"
#include "converter/services/json_text.h"
#include "converter/services/cut_page.h"
#include "converter/services/kept_facts.h"
#include "security/codes.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kImageContext[] = "http://iiif.io/api/image/3/context.json";

// The widest and tallest image answered: WebP's limit, and more than any page shown in
// full within the pixel limit needs along its shorter side.
constexpr std::uint32_t kMaxServiceSide = 16383;
constexpr std::uint32_t kTileSize = 512;

// One page of one stored file, open, with its size as shown at full size.
struct ServicePage {
  StoredFile file;
  PageIdentifier id;
  std::optional<TiffPageInfo> tiff;  // none for a JPEG, PNG or GIF picture
  std::uint32_t width = 0, height = 0;
  int bands = 0;  // a picture's, as stored
  std::int64_t opened_at_ns = 0;
};

PictureReply Redirect(const std::string& location) {
  PictureReply reply;
  reply.status = 303;
  reply.content_type = "text/plain; charset=us-ascii";
  reply.body = "303 See Other: " + location + "\n";
  reply.headers.emplace_back("Location", location);
  return reply;
}

// The page the identifier names, opened and confined, or the failure answer. With access,
// a request on port 443 must carry a valid code or grant for the file's name; without
// it, none is looked at.
std::optional<ServicePage> OpenPage(const std::string& identifier, RequestAccess* access,
                                    const Settings& settings, PictureReply& failure) {
  std::optional<PageIdentifier> id = ParsePageIdentifier(identifier);
  if (!id) {
    failure = FailureReply(404, "Not found: no such image.", "malformed identifier");
    return std::nullopt;
  }
  const std::vector<std::string> each_root = ResolveEachRoot(ImageRoots(settings));
  if (id->root >= each_root.size() || each_root[id->root].empty()) {
    failure = FailureReply(404, "Not found: no such image.", "the identifier names no root");
    return std::nullopt;
  }
  if (access && access->Check(FileNameOf(id->relative_path), id->code) == Access::kRefused) {
    failure = CodeRefusal();
    return std::nullopt;
  }
  ServicePage page;
  page.opened_at_ns = WallClockNs();
  FileRefusal refusal;
  std::optional<StoredFile> file = OpenStoredFile(
      each_root[id->root] + "/" + id->relative_path, ExistingRoots(each_root), refusal,
      PathForm::kDisk);
  if (!file) {
    failure = RefusalReply(refusal);
    return std::nullopt;
  }
  page.file = std::move(*file);
  page.id = std::move(*id);
  const int fd = page.file.fd.get();
  if (page.file.kind == FileKind::kTiff) {
    const PageMapping mapping = MappingOfPage(
        fd, PageKey{StampOf(page.file.status), page.id.page, 0}, page.opened_at_ns);
    if (mapping.result != PageLookup::kFound) {
      failure = mapping.result == PageLookup::kPastEnd
                    ? FailureReply(404, "Not found: the file has no such page.", "past the last page")
                    : FailureReply(500, "The file cannot be decoded.", "unreadable TIFF: " + mapping.error);
      return std::nullopt;
    }
    page.tiff = mapping.info;
    const PageSize shown = ShownPageSize(mapping.info);
    page.width = shown.width;
    page.height = shown.height;
  } else if (page.file.kind == FileKind::kOther) {
    failure = FailureReply(415, "Unsupported picture type.", "not a TIFF, JPEG, PNG or GIF file");
    return std::nullopt;
  } else if (page.id.page != 0) {
    failure = FailureReply(404, "Not found: the file has no such page.", "a picture has one page");
    return std::nullopt;
  } else {
    PictureHeader header;
    if (!HeaderOfPicture(fd, PageKey{StampOf(page.file.status), 0, 0}, page.opened_at_ns,
                         header)) {
      failure = FailureReply(500, "The file cannot be decoded.", "libvips cannot read the header");
      return std::nullopt;
    }
    page.width = header.width;
    page.height = header.height;
    page.bands = header.bands;
  }
  if (page.width == 0 || page.height == 0) {
    failure = FailureReply(500, "The file cannot be decoded.", "the page has no pixels");
    return std::nullopt;
  }
  const std::uint32_t stored_side =
      page.tiff ? std::max(page.tiff->width, page.tiff->height) : std::max(page.width, page.height);
  if (stored_side > kMaxPageSide) {
    failure = DecodeFailureReply(413, "the page is " + std::to_string(page.width) + "x" +
                                          std::to_string(page.height) + " pixels, a side over " +
                                          std::to_string(kMaxPageSide));
    return std::nullopt;
  }
  return page;
}

// The scale factors of the tiles: doubling until one tile holds the whole page.
Json ScaleFactors(std::uint32_t width, std::uint32_t height) {
  Json factors = Json::array();
  for (std::uint32_t factor = 1;; factor *= 2) {
    factors.push_back(factor);
    if ((std::max(width, height) + factor - 1) / factor <= kTileSize || factor >= (1u << 20)) {
      return factors;
    }
  }
}

// Halvings of the whole page, smallest first: one for each scale factor of the tiles but
// the first. A tiling viewer reads a list of as many sizes as there are tile levels (with
// or without the whole page) as the sizes of those levels, and asks for wrong tiles when
// they are other sizes.
Json Sizes(std::uint32_t width, std::uint32_t height) {
  Json sizes = Json::array();
  for (std::uint32_t factor = 2; factor < (1u << 20); factor *= 2) {
    const std::uint32_t above = factor / 2;  // the factor before: its level needs tiles
    if ((std::max(width, height) + above - 1) / above <= kTileSize) break;
    const std::uint32_t w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
    if (w <= kMaxServiceSide && h <= kMaxServiceSide &&
        static_cast<std::uint64_t>(w) * h <= kMaxPagePixels) {
      const Json size = {{"width", w}, {"height", h}};
      sizes.insert(sizes.begin(), size);
    }
  }
  return sizes;
}

// Tiles of kTileSize, or of the page's own size along a side shorter than that: no tile
// is larger than the page (maxWidth, maxHeight).
Json Tiles(const ServicePage& page) {
  const Json tile = {{"width", std::min(kTileSize, page.width)},
                     {"height", std::min(kTileSize, page.height)},
                     {"scaleFactors", ScaleFactors(page.width, page.height)}};
  return Json::array({tile});
}

// What the service supports beyond its level: at level 2 three features of the level
// above; at level 0 (no cross-origin reads) also every feature, format and quality of
// level 2 but CORS.
Json Extras(bool level2, Json level2_only, Json beyond) {
  if (level2) return beyond;
  for (Json& item : beyond) level2_only.push_back(std::move(item));
  return level2_only;
}

// Whether the page holds colour: a TIFF page in a colour space other than gray (palette
// pages count as colour), a picture with three or four bands.
bool HoldsColour(const ServicePage& page) {
  if (page.tiff) return page.tiff->photometric != 0 && page.tiff->photometric != 1;
  return page.bands >= 3;
}

// Every quality beyond "default" that the page can be given: "color" only for a colour
// page (a gray page asked for it comes back gray), "gray" and "bitonal" for every page.
Json ExtraQualities(const ServicePage& page) {
  Json qualities = Json::array();
  if (HoldsColour(page)) qualities.push_back("color");
  qualities.push_back("gray");
  qualities.push_back("bitonal");
  return qualities;
}

// info.json: on port 443 it lists the services that tell a viewer whether it may see
// the image and how it gets access (converter/services/auth_services.h), their context
// first. Its id is the address it was read at, code and all: a viewer takes an info.json
// whose id differs from that address for another image's (one shown instead of it), and
// a grant lets the tiles through whatever code they carry.
Json InfoJson(const ServicePage& page, const ServiceRequest& request, const Settings& settings) {
  const std::string identifier = FormatPageIdentifier(page.id);
  const ImageServiceLimits limits = ServiceLimits(page.width, page.height);
  const bool level2 = CorsEnabled(settings);
  Json info = {{"@context", kImageContext},
               {"id", ImageServiceAddress(request.base, identifier)},
               {"type", "ImageService3"},
               {"protocol", "http://iiif.io/api/image"},
               {"profile", level2 ? "level2" : "level0"},
               {"width", page.width},
               {"height", page.height},
               {"maxWidth", limits.max_width},
               {"maxHeight", limits.max_height},
               {"maxArea", limits.max_area},
               {"sizes", Sizes(page.width, page.height)},
               {"tiles", Tiles(page)},
               {"extraFormats", Extras(level2, Json::array({"png"}),
                                       WebpAvailable() ? Json::array({"webp"}) : Json::array())},
               {"extraQualities", ExtraQualities(page)},
               {"extraFeatures",
                Extras(level2,
                       Json::array({"baseUriRedirect", "jsonldMediaType", "regionByPct", "regionByPx",
                                    "regionSquare", "rotationBy90s", "sizeByConfinedWh", "sizeByH",
                                    "sizeByPct", "sizeByW", "sizeByWh"}),
                       Json::array({"canonicalLinkHeader", "mirroring", "sizeUpscaling"}))}};
  if (request.port == 443) {
    info["@context"] = Json::array({kAuthContext, kImageContext});
    info["service"] = AuthServices(request.base, identifier);
  }
  return info;
}

// On port 443 info.json is answered without a code or grant (it declares how to get
// access); a code it carries is validated all the same, so that a valid one makes a grant.
PictureReply InfoReply(const ServicePage& page, const ServiceRequest& request,
                       RequestAccess& access, const Settings& settings) {
  if (!page.id.code.empty()) access.Check(FileNameOf(page.id.relative_path), page.id.code);
  PictureReply reply;
  reply.body = JsonText(InfoJson(page, request, settings)) + "\n";
  reply.content_type = JsonMediaType(request.accept, kImageContext, false);
  FinishJsonReply(reply,
                  {request.accept, request.accept_encoding, request.if_none_match,
                   request.if_modified_since, access.CodesApply()},
                  page.file.status.st_mtim.tv_sec);
  return reply;
}

PictureReply ImageReply(const ServicePage& page, const std::vector<std::string_view>& parts,
                        const ServiceRequest& request) {
  const ResolvedImageRequest resolved = ResolveImageRequest(
      parts[1], parts[2], parts[3], parts[4], page.width, page.height, ServiceLimits(page.width, page.height),
      WebpAvailable());
  if (resolved.status != 200) {
    return FailureReply(resolved.status, "Bad request: " + resolved.problem, resolved.problem);
  }
  const ImageOperation& op = resolved.operation;
  const std::string etag =
      MakeETag(page.file.status, std::to_string(page.id.page) + "/" + op.canonical);
  PictureReply reply;
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Last-Modified", FormatHttpDate(page.file.status.st_mtim.tv_sec));
  // Without codes every client may see every image: shared caches may keep them. With
  // codes (port 443) only the client that holds the code.
  reply.headers.emplace_back("Cache-Control",
                             request.port == 443 ? kPictureCacheControl : kSharedCacheControl);
  reply.headers.emplace_back(
      "Link", "<" + ImageServiceAddress(request.base, FormatPageIdentifier(page.id)) + "/" +
                  op.canonical + ">;rel=\"canonical\"");
  if (NotModified(request.if_none_match, request.if_modified_since, etag,
                  page.file.status.st_mtim.tv_sec)) {
    reply.status = 304;
    return reply;
  }
  if (request.head) {
    reply.content_type = ImageFormatMediaType(op.format);
    return reply;
  }
  // Served from the kept images when it was made before (answer_cache.h).
  const AnswerKey answer{StampOf(page.file.status), page.id.page, op.canonical};
  if (FillKeptAnswer(answer, reply)) return reply;
  CutPage cut = CutStoredPage(
      PageToDecode{page.file.fd.get(), page.tiff, -1, page.width, page.height, page.bands,
                   PageKey{StampOf(page.file.status), page.id.page, 0}, page.opened_at_ns},
      PageRegion{op.x, op.y, op.width, op.height}, op.out_width, op.out_height);
  if (!cut.image) return DecodeFailureReply(cut.status, cut.error);
  EncodedImage image = FinishImage(std::move(cut.image), cut.rows, op);
  if (!image.ok) return FailureReply(500, "The image cannot be made.", image.error);
  reply.content_type = ImageFormatMediaType(op.format);
  reply.body = std::move(image.bytes);
  if (!cut.source->damage.empty()) reply.reason = "damaged page data: " + cut.source->damage;
  KeepAnswer(answer, page.opened_at_ns, reply);
  return reply;
}

// "lookup?filename=…&page=N&Security=…": the info.json of a list-page link's page, its
// identifier with a fresh code on port 443 unless a grant covers the file.
PictureReply Lookup(const ServiceRequest& request, RequestAccess& access, const Settings& settings) {
  const std::optional<int> page = request.page.empty() ? 0 : ParseDecimalDigits(request.page, 9);
  if (request.filename.empty() || request.filename.find('\0') != std::string::npos || !page) {
    return FailureReply(400, "The fields \"filename\" and \"page\" are missing or malformed.",
                        "malformed lookup");
  }
  const Access allowed = access.Check(FileNameOf(request.filename), request.security);
  if (allowed == Access::kRefused) return CodeRefusal();
  const std::vector<std::string> each_root = ResolveEachRoot(ImageRoots(settings));
  FileRefusal refusal;
  std::optional<StoredFile> file =
      OpenStoredFile(request.filename, ExistingRoots(each_root), refusal);
  if (!file) return RefusalReply(refusal);
  std::optional<PageIdentifier> id = IdentifyFile(file->path, each_root, *page);
  if (!id) return FailureReply(403, "Forbidden.", "the file lies in no configured root");
  if (allowed == Access::kCoded) id->code = MakeSecurityCode(FileNameOf(id->relative_path));
  // Only to a page that is there.
  const std::string identifier = FormatPageIdentifier(*id);
  PictureReply failure;
  if (!OpenPage(identifier, nullptr, settings, failure)) return failure;
  return Redirect(ImageServiceAddress(request.base, identifier) + "/info.json");
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Whether the path names one of the service's JSON documents (or leads to one): its
// failures are answered as JSON too.
bool NamesJson(const std::vector<std::string_view>& parts) {
  return parts.size() == 1 || parts.back() == "info.json";
}

PictureReply ServeParts(const ServiceRequest& request, RequestAccess& access,
                        const Settings& settings, const std::vector<std::string_view>& parts) {
  const std::string identifier(parts[0]);
  // An identifier holds no "/": a path that does not start with one, or that holds more
  // segments than its request takes, names no image.
  const bool info = parts.size() == 2 && parts[1] == "info.json";
  if (!ParsePageIdentifier(identifier) || parts.size() > 5 ||
      (parts.back() == "info.json" && !info)) {
    return FailureReply(404, "Not found: no such image.", "malformed identifier");
  }
  if (parts.size() == 1) return Redirect(ImageServiceAddress(request.base, identifier) + "/info.json");
  if (!info && parts.size() != 5) {
    return FailureReply(400, "Bad request: expected {identifier}/info.json or "
                             "{identifier}/{region}/{size}/{rotation}/{quality}.{format}.",
                        "malformed image request path");
  }
  PictureReply failure;
  std::optional<ServicePage> page = OpenPage(identifier, info ? nullptr : &access, settings, failure);
  if (!page) return failure;
  return info ? InfoReply(*page, request, access, settings) : ImageReply(*page, parts, request);
}

PictureReply Serve(const ServiceRequest& request, RequestAccess& access, const Settings& settings) {
  if (request.path == "lookup") return JsonFailure(Lookup(request, access, settings));
  const std::vector<std::string_view> parts = Segments(request.path);
  PictureReply reply = ServeParts(request, access, settings, parts);
  return NamesJson(parts) ? JsonFailure(std::move(reply)) : reply;
}

}  // namespace

ImageServiceLimits ServiceLimits(std::uint32_t width, std::uint32_t height) {
  return ImageServiceLimits{std::min(width, kMaxServiceSide), std::min(height, kMaxServiceSide),
                            std::min(std::uint64_t{width} * height, kMaxPagePixels)};
}

std::string ImageServiceAddress(const std::string& base, const std::string& identifier) {
  return base + "/iiif/3/" + identifier;
}

PictureReply ServeImageService(const ServiceRequest& request, RequestAccess& access,
                               const Settings& settings) {
  return Serve(request, access, settings);
}

}  // namespace lumo::converter
