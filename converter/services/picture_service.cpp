/*
 * ServePicture checks the filename, page and width fields, then the code, then opens the file
 * inside the image roots and branches on its kind. JPEG, PNG and GIF, and any recognised kind
 * asked for with original=1, are sent byte for byte; a TIFF page is rendered to PNG. Each path
 * builds an ETag from the file's status (for a TIFF also page and width) and answers a matching
 * conditional request with 304 before reading or decoding. A TIFF page is looked up in the page
 * map and planned; a narrower page that fits the budgets is cut from a cached whole-page decoding,
 * anything else is rendered under reserved decoding memory.
 */
#include "converter/services/picture_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/http_date.h"
#include "converter/decode/file_kind.h"
#include "converter/decode/stored_file.h"
#include "converter/decode/tiff_pages.h"
#include "converter/pages/decode_counts.h"
#include "converter/pages/decode_memory.h"
#include "converter/pages/page_cache.h"
#include "converter/render/render.h"
#include "converter/services/cut_page.h"
#include "converter/services/http_cache.h"
#include "converter/services/kept_facts.h"
#include "converter/workers/decoders.h"
#include "platform/confine.h"
#include "platform/files.h"
#include "security/codes.h"
#include "util/clock.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

// Both 200 and 304 replies get these three headers, so a 304 repeats what the full answer would
// have said.
void AddCacheHeaders(PictureReply& reply, const std::string& etag, const struct stat& file) {
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Last-Modified", FormatHttpDate(file.st_mtim.tv_sec));
  reply.headers.emplace_back("Cache-Control", kPictureCacheControl);
}

// 304 with the cache headers, or nothing when the request is not conditional or the
// picture changed.
std::optional<PictureReply> NotModifiedReply(const PictureRequest& request,
                                             const std::string& etag, const struct stat& file) {
  if (!NotModified(request.if_none_match, request.if_modified_since, etag, file.st_mtim.tv_sec)) {
    return std::nullopt;
  }
  PictureReply reply;
  reply.status = 304;
  AddCacheHeaders(reply, etag, file);
  return reply;
}

PictureReply ServePassThrough(const PictureRequest& request, int fd, const struct stat& file,
                              FileKind kind) {
  const std::string etag = MakeETag(file, "");
  // The 304 comes before the size check, so a file over the limit can still be confirmed from a
  // cache.
  if (auto not_modified = NotModifiedReply(request, etag, file)) return *not_modified;
  // The limit is 256 << 20 = 268,435,456 bytes; a larger file gets 413 without being read.
  if (static_cast<std::uint64_t>(file.st_size) > kMaxPassThroughBytes) {
    return FailureReply(413, "The file is too large.",
                        "the file has " + std::to_string(file.st_size) + " bytes, more than " +
                            std::to_string(kMaxPassThroughBytes));
  }
  PictureReply reply;
  // Reads exactly the size fstat reported, from offset 0; any failure or short read is 500.
  if (!ReadAt(fd, reply.body, static_cast<size_t>(file.st_size), 0)) {
    return FailureReply(500, "The file cannot be read.", "the file changed or failed while read");
  }
  reply.content_type = PassThroughContentType(kind);
  AddCacheHeaders(reply, etag, file);
  return reply;
}

PictureReply PngReply(RenderOutcome& outcome, const std::string& etag, const struct stat& file) {
  PictureReply reply;
  // Damage does not fail the reply: it stays 200 and reason records it, as in "damaged page data
  // in 3 of 120 strips or tiles…".
  if (outcome.damaged_blocks > 0) {
    reply.reason = "damaged page data in " + std::to_string(outcome.damaged_blocks) + " of " +
                   std::to_string(outcome.blocks) +
                   " strips or tiles, the rows not decoded left white: " + outcome.damage;
  }
  reply.content_type = "image/png";
  reply.body = std::move(outcome.png);
  AddCacheHeaders(reply, etag, file);
  return reply;
}

// A thumbnail cut from the page's smallest stored level or halving that holds it
// (converter/services/cut_page.h), so that the pictures of one page cost one decoding.
PictureReply ServeThumbnail(int fd, const struct stat& file, int page, const TiffPageInfo& info,
                            const RenderPlan& plan, const std::string& etag,
                            std::int64_t opened_at_ns) {
  // The whole shown page is the region, scaled to the plan's output size.
  const PageSize shown = ShownPageSize(info);
  CutPage cut = CutStoredPage(
      PageToDecode{fd, info, -1, shown.width, shown.height, 0, PageKey{StampOf(file), page, 0},
                   opened_at_ns},
      PageRegion{0, 0, shown.width, shown.height}, plan.out_width, plan.out_height);
  // 500 from the cut means the page cannot be decoded; any other status without an image (such as
  // 413 or 503) keeps its meaning through DecodeFailureReply.
  if (cut.status == 500) {
    return FailureReply(500, "The page cannot be decoded.", "undecodable page: " + cut.error);
  }
  if (!cut.image) return DecodeFailureReply(cut.status, cut.error);
  RenderOutcome outcome = EncodeThumbnail(std::move(cut.image), plan);
  if (!outcome.ok) {
    return FailureReply(500, "The page cannot be decoded.", "undecodable page: " + outcome.error);
  }
  // The damage counts come from the decoded source, since encoding the thumbnail does not see
  // them.
  outcome.blocks = cut.source->blocks;
  outcome.damaged_blocks = cut.source->damaged_blocks;
  outcome.damage = cut.source->damage;
  return PngReply(outcome, etag, file);
}

// Whether a thumbnail comes from the page decoded whole (kept for the pictures and tiles
// that follow): when the page fits the budgets at full size. A larger page is reduced
// strip by strip as it is read, holding little, so that a burst of huge pages does not
// queue for the decoding memory.
bool ThumbnailFromWholePage(const TiffPageInfo& info) {
  // The budgets are taken at three quarters: with a decoding memory budget of 400 MiB the whole
  // page may plan up to 300 MiB.
  const RenderPlan whole =
      PlanWholePage(info, DecodedPagesBudget() / 4 * 3, DecodeMemoryBudget() / 4 * 3);
  const PageSize shown = ShownPageSize(info);
  // True only when the plan neither refuses the page nor shrinks it, that is, the full shown size
  // fits.
  return !whole.too_large && whole.out_width == shown.width && whole.out_height == shown.height;
}

PictureReply ServeTiff(const PictureRequest& request, int fd, const struct stat& file, int page,
                       int width, std::int64_t opened_at_ns) {
  PageMapping mapping = MappingOfPage(fd, PageKey{StampOf(file), page, 0}, opened_at_ns);
  // An unreadable file gives 500, a page past the last full page 404 with the file's page count in
  // the reason.
  if (mapping.result == PageLookup::kUnreadable) {
    return FailureReply(500, "The file cannot be decoded.", "unreadable TIFF: " + mapping.error);
  }
  if (mapping.result == PageLookup::kPastEnd) {
    return FailureReply(404, "The file has no such page.",
                        "past the last page (the file has " +
                            std::to_string(mapping.full_pages) + " pages)");
  }
  // Planned before the ETag, so a page over the limits gets 413 even for a conditional request.
  const RenderPlan plan = PlanRender(mapping.info, width);
  if (plan.too_large) {
    return FailureReply(413, "The page is too large.",
                        "the page is " + std::to_string(mapping.info.width) + "x" +
                            std::to_string(mapping.info.height) +
                            " pixels: over the limits (a side: " + std::to_string(kMaxPageSide) +
                            " pixels; a picture or a page decoded whole: " +
                            std::to_string(kMaxPagePixels) + " pixels; a page reduced to a thumbnail: " +
                            std::to_string(kMaxSourcePixels) + ")");
  }
  // Page and width enter the tag, so "3/200" and "3/0" are cached as separate answers for the same
  // file.
  const std::string etag = MakeETag(file, std::to_string(page) + "/" + std::to_string(width));
  if (auto not_modified = NotModifiedReply(request, etag, file)) return *not_modified;

  // The thumbnail path is taken only when a width narrower than the shown page is asked for and
  // the page fits whole; width 0 (the page's own width) always renders fully.
  if (width > 0 && static_cast<std::uint32_t>(width) < ShownPageSize(mapping.info).width &&
      ThumbnailFromWholePage(mapping.info)) {
    return ServeThumbnail(fd, file, page, mapping.info, plan, etag, opened_at_ns);
  }
  // Memory is reserved for the planned output with a deadline; a status other than 200, such as
  // 503 when the budget stays full, is answered through DecodeFailureReply.
  const DecodeRoom room =
      ReserveDecodeMemory(PlannedBytes(plan, DecodeOutput::kEncoded), DecodeDeadline());
  if (room.status != 200) return DecodeFailureReply(room.status, room.reason);
  RenderOutcome outcome;
  {
    // The timing scope closes right after rendering, so only the decoding is measured.
    const TimedDecoding timed(DecodePath::kPicture);
    outcome = decoders::RenderTiffPage(fd, plan);
  }
  if (!outcome.ok) {
    return FailureReply(500, "The page cannot be decoded.", "undecodable page: " + outcome.error);
  }
  return PngReply(outcome, etag, file);
}

}  // namespace

PictureReply ServePicture(const PictureRequest& request, RequestAccess& access,
                          const Settings& settings) {
  if (request.filename.empty()) {
    return FailureReply(400, "The field \"filename\" is missing.", "no filename field");
  }
  if (request.filename.find('\0') != std::string::npos) {
    return FailureReply(400, "The field \"filename\" is malformed.", "filename holds a NUL byte");
  }
  // An empty field means page 0, unlike the PDF service, where it means every page.
  std::optional<int> page = request.page.empty() ? 0 : ParseDecimalDigits(request.page, 9);
  if (!page) {
    return FailureReply(400, "The field \"page\" must be a page number from 0.",
                        "malformed page field");
  }
  int width = 0;
  if (!request.width.empty()) {
    std::optional<int> parsed = ParseDecimalDigits(request.width, 4);
    // At most four digits are read, then the value must lie from 1 to kMaxRequestedWidth.
    if (!parsed || *parsed < 1 || *parsed > kMaxRequestedWidth) {
      return FailureReply(400, "The field \"width\" must be a number from 1 to 4096.",
                          "malformed width field \"" + request.width + "\"");
    }
    width = *parsed;
  }

  // Access is decided on the file's name before anything is opened, so a refused request never
  // touches the disk.
  if (access.Check(FileNameOf(request.filename), request.security) == Access::kRefused) {
    return CodeRefusal();
  }

  FileRefusal refusal;
  // Taken before opening and passed on with the TIFF's page keys.
  const std::int64_t opened_at_ns = WallClockNs();
  std::optional<StoredFile> file =
      OpenStoredFile(request.filename, ResolveRoots(ImageRoots(settings)), refusal);
  if (!file) return RefusalReply(refusal);
  const int fd = file->fd.get();
  const FileKind kind = file->kind;
  // original=1 sends any recognised kind as stored, a TIFF too; an unrecognised file still falls
  // through to 415.
  if (request.original && kind != FileKind::kOther) {
    return ServePassThrough(request, fd, file->status, kind);
  }
  switch (kind) {
    case FileKind::kTiff:
      return ServeTiff(request, fd, file->status, *page, width, opened_at_ns);
    case FileKind::kJpeg:
    case FileKind::kPng:
    case FileKind::kGif:
      return ServePassThrough(request, fd, file->status, kind);
    case FileKind::kOther:
      break;
  }
  // Reached only for FileKind::kOther.
  return FailureReply(415, "Unsupported picture type: only TIFF, JPEG, PNG and GIF are served.",
                      "not a TIFF, JPEG, PNG or GIF file");
}

}  // namespace lumo::converter
