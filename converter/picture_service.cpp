/*
 * Answers a request for a stored picture. The fields are checked, the security code is checked on
 * port 443, and the path is resolved within the image roots. The file is opened without following
 * a final link, then checked as a regular file still inside the roots. Its first bytes pick the
 * path: a TIFF page is rendered to PNG at the requested width, while JPEG, PNG and GIF files go
 * out as stored. Both paths build an ETag, and answer a matching conditional request with 304
 * before doing the costly work. Every failure goes through FailureReply, with public text for the
 * client and a reason for FailureLogLine.
 */
#include "converter/picture_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/confine.h"
#include "converter/file_kind.h"
#include "converter/http_cache.h"
#include "converter/render.h"
#include "converter/tiff_pages.h"
#include "platform/files.h"
#include "security/codes.h"

namespace lumo {
namespace {

// Closes the descriptor when the scope ends, so every return from ServePicture releases the file;
// copying is deleted so it is closed only once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A decimal number of at most max_digits digits and nothing else.
std::optional<int> ParseDigits(const std::string& text, size_t max_digits) {
  // Nine digits at most keep the value under 10^9, within int; an empty text is refused.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The file's name without its directory, as the list page made the code for it.
std::string BaseName(const std::string& filename) {
  // Either separator counts: "a/b\c.tif" gives "c.tif".
  size_t separator = filename.find_last_of("/\\");
  return separator == std::string::npos ? filename : filename.substr(separator + 1);
}

// Reads exactly size bytes from offset; false when the file is shorter or unreadable.
bool ReadAt(int fd, std::string& out, size_t size, off_t offset) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    // An interrupted read is retried; end of file (0) or an error stops, leaving out cut to the
    // bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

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
  // A pass-through picture has no page or width, hence -1 for both in its ETag.
  const std::string etag = MakeETag(file, -1, -1);
  // The 304 is checked before the size limit, so a file over the limit can still be confirmed
  // unchanged.
  if (auto not_modified = NotModifiedReply(request, etag, file)) return *not_modified;
  if (static_cast<std::uint64_t>(file.st_size) > kMaxPassThroughBytes) {
    return FailureReply(413, "The file is too large.",
                        "the file has " + std::to_string(file.st_size) + " bytes, more than " +
                            std::to_string(kMaxPassThroughBytes));
  }
  PictureReply reply;
  // The whole file goes into one buffer; a file now shorter than fstat reported fails here.
  if (!ReadAt(fd, reply.body, static_cast<size_t>(file.st_size), 0)) {
    return FailureReply(500, "The file cannot be read.", "the file changed or failed while read");
  }
  reply.content_type = PassThroughContentType(kind);
  AddCacheHeaders(reply, etag, file);
  return reply;
}

PictureReply ServeTiff(const PictureRequest& request, int fd, const struct stat& file, int page,
                       int width) {
  PageMapping mapping = MapTiffPage(fd, page);
  if (mapping.result == PageLookup::kUnreadable) {
    return FailureReply(500, "The file cannot be decoded.", "unreadable TIFF: " + mapping.error);
  }
  if (mapping.result == PageLookup::kPastEnd) {
    return FailureReply(404, "The file has no such page.",
                        "past the last page (the file has " +
                            std::to_string(mapping.full_pages) + " pages)");
  }
  // Planning comes before the ETag, so an unreadable or missing page, or one over the limits,
  // never answers 304.
  const RenderPlan plan = PlanRender(mapping.info, width);
  if (plan.too_large) {
    return FailureReply(413, "The page is too large.",
                        "the page is " + std::to_string(mapping.info.width) + "x" +
                            std::to_string(mapping.info.height) +
                            " pixels: over the limits (a picture or a page decoded whole: " +
                            std::to_string(kMaxPagePixels) + " pixels; a page reduced to a thumbnail: " +
                            std::to_string(kMaxSourcePixels) + ")");
  }
  // The ETag varies with page and width because each pair makes a different PNG.
  const std::string etag = MakeETag(file, page, width);
  if (auto not_modified = NotModifiedReply(request, etag, file)) return *not_modified;

  RenderOutcome outcome = RenderTiffPage(fd, plan);
  if (!outcome.ok) {
    return FailureReply(500, "The page cannot be decoded.", "undecodable page: " + outcome.error);
  }
  PictureReply reply;
  // Damaged strips or tiles do not fail the request: the PNG is still served, and reason records
  // the damage for the log.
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

}  // namespace

PictureReply FailureReply(int status, std::string public_text, std::string reason) {
  PictureReply reply;
  reply.status = status;
  reply.content_type = "text/plain; charset=us-ascii";
  reply.body = std::to_string(status) + " " + public_text + "\n";
  // no-store keeps clients and caches from holding on to a failure.
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.reason = std::move(reason);
  return reply;
}

std::string FailureLogLine(int status, const std::string& filename, const std::string& page,
                           const std::string& reason) {
  auto clean = [](const std::string& text) {
    std::string out = text;
    for (char& c : out) {
      // Control bytes, DEL and double quotes become '?', so a filename or reason cannot split the
      // log line or close the quoted name early.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') c = '?';
    }
    return out;
  };
  return "pixconv: " + std::to_string(status) + " \"" + clean(filename) + "\" page " +
         (page.empty() ? std::string("0") : clean(page)) + ": " + clean(reason);
}

PictureReply ServePicture(const PictureRequest& request, const ConverterSettings& settings) {
  if (request.filename.empty()) {
    return FailureReply(400, "The field \"filename\" is missing.", "no filename field");
  }
  if (request.filename.find('\0') != std::string::npos) {
    return FailureReply(400, "The field \"filename\" is malformed.", "filename holds a NUL byte");
  }
  // An absent page field means page 0.
  std::optional<int> page = request.page.empty() ? 0 : ParseDigits(request.page, 9);
  if (!page) {
    return FailureReply(400, "The field \"page\" must be a page number from 0.",
                        "malformed page field");
  }
  int width = 0;
  if (!request.width.empty()) {
    // Up to four digits are read before the range check.
    std::optional<int> parsed = ParseDigits(request.width, 4);
    if (!parsed || *parsed < 1 || *parsed > kMaxRequestedWidth) {
      return FailureReply(400, "The field \"width\" must be a number from 1 to 4096.",
                          "malformed width field \"" + request.width + "\"");
    }
    width = *parsed;
  }

  // The code is checked only for requests on port 443, and against the file's base name, not its
  // full path.
  if (request.port == 443 && !ValidateSecurityCode(request.security, BaseName(request.filename))) {
    return FailureReply(403, "Forbidden: the security code is missing, expired or wrong.",
                        "the security code does not validate");
  }

  const std::vector<std::string> roots = ResolveRoots(settings.roots);
  ResolvedPath resolved = ResolveImagePath(request.filename, roots);
  if (resolved.verdict == PathVerdict::kMissing) {
    return FailureReply(404, "Not found.", resolved.reason);
  }
  if (resolved.verdict == PathVerdict::kOutside) {
    return FailureReply(403, "Forbidden.", resolved.reason);
  }

  // O_NOFOLLOW refuses a final symbolic link, O_NONBLOCK keeps open from waiting on a special file
  // that fstat then refuses, and O_CLOEXEC keeps the descriptor from child processes.
  Descriptor fd(open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    // A missing file or path component is 404; any other error, such as ELOOP from a link refused
    // by O_NOFOLLOW, is 403.
    const bool gone = err == ENOENT || err == ENOTDIR;
    return FailureReply(gone ? 404 : 403, gone ? "Not found." : "Forbidden.",
                        "cannot open: " + SystemErrorText(err));
  }
  struct stat file {};
  // Directories, devices and pipes are all answered as not found.
  if (fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) {
    return FailureReply(404, "Not found.", "not a regular file");
  }
  // The path may have been swapped for a link between resolving and opening.
  const std::string opened = DescriptorPath(fd.get());
  // An empty result means no path could be found for the descriptor.
  if (opened.empty()) return FailureReply(404, "Not found.", "the file went away");
  // Checking the opened file's own path against the roots catches a link swapped in after
  // ResolveImagePath.
  if (!IsInsideAnyRoot(opened, roots)) {
    return FailureReply(403, "Forbidden.", "the opened file lies outside the image roots");
  }

  std::string head;
  // The read's result is not checked: a file shorter than kSniffBytes is sniffed from the bytes it
  // has.
  ReadAt(fd.get(), head, kSniffBytes, 0);
  const FileKind kind = SniffFileKind(head);
  switch (kind) {
    case FileKind::kTiff:
      return ServeTiff(request, fd.get(), file, *page, width);
    case FileKind::kJpeg:
    case FileKind::kPng:
    case FileKind::kGif:
      return ServePassThrough(request, fd.get(), file, kind);
    case FileKind::kOther:
      break;
  }
  // Reached only for kOther.
  return FailureReply(415, "Unsupported picture type: only TIFF, JPEG, PNG and GIF are served.",
                      "not a TIFF, JPEG, PNG or GIF file");
}

}  // namespace lumo
