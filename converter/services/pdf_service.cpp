/*
 * ServePdf checks the code or grant first, then gathers a document either from every readable
 * picture file of an id (IdFiles) or from one file or one page of it (OneFile). AddFile appends
 * each file's pages to a DocumentFiles, concatenating the files' entity tags and keeping the
 * newest modification time. Document derives the ETag from those stamps and answers 304 before any
 * decoding. Otherwise it works out decoded page shapes, writes the PDF into an unnamed temporary
 * file and replies with that descriptor and its size.
 */
#include "converter/services/pdf_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <vector>

#include "common/http_date.h"
#include "converter/decode/stored_file.h"
#include "converter/pdf/pdf_document.h"
#include "converter/workers/decoders.h"
#include "converter/services/http_cache.h"
#include "converter/services/id_files.h"
#include "platform/confine.h"
#include "platform/files.h"
#include "util/text.h"

namespace lumo::converter {
namespace {

// The files of one document, open, and their pages in order.
struct DocumentFiles {
  // Pages hold only the raw number from fd.get(), so this vector is what keeps each file open
  // until the PDF has been written.
  std::vector<std::shared_ptr<StoredFile>> files;
  std::vector<PdfPage> pages;
  std::string stamps;         // every file's entity tag (identity and state), in order
  std::time_t modified = 0;   // the newest file's
};

// Either failure is set and returned as the answer, or document holds the pages to write; callers
// test failure first.
struct Gathered {
  std::optional<PictureReply> failure;
  DocumentFiles document;
};

// Nothing at or below pdf_limit: with a limit of 100, 100 pages pass and 101 give 413.
std::optional<PictureReply> TooManyPages(std::size_t pages, const Settings& settings) {
  if (pages <= settings.pdf_limit) return std::nullopt;
  return FailureReply(413, "Too many pages: a PDF holds at most " + std::to_string(settings.pdf_limit) + ".",
                      "more than pdflimit " + std::to_string(settings.pdf_limit) + " pages");
}

// Adds the file's pages (only `only` when it is set) to the document; false when a TIFF
// file cannot be read (why in error).
bool AddFile(std::shared_ptr<StoredFile> file, std::optional<int> only, DocumentFiles& document,
             std::string& error) {
  std::vector<StoredPage> pages;
  // A TIFF contributes one entry per stored page as ReadStoredPages lists them; any other kind
  // contributes one default page that carries only its kind.
  if (file->kind == FileKind::kTiff) {
    StatusOr<std::vector<StoredPage>> read = decoders::ReadStoredPages(file->fd.get());
    if (!read.ok()) {
      error = read.status().message();
      return false;
    }
    pages = std::move(read).value();
  } else {
    pages.emplace_back().kind = file->kind;
  }
  for (StoredPage& page : pages) {
    // With only set, just the page of that number is kept; if none matches, the file adds no page
    // but still adds its stamp and time, and OneFile turns the empty result into 404.
    if (only && page.page != *only) continue;
    // TIFF pages with a zero width or height are skipped, so they never reach the writer.
    if (page.kind == FileKind::kTiff && (page.info.width == 0 || page.info.height == 0)) continue;
    document.pages.push_back(PdfPage{file->fd.get(), std::move(page), {}});
  }
  // Stamps are appended even when no page was kept, so the document's identity changes whenever
  // any gathered file changes.
  document.stamps += MakeETag(file->status, "");
  // Starts from 0, so the result is the newest st_mtim seconds among the files.
  document.modified = std::max(document.modified, file->status.st_mtim.tv_sec);
  document.files.push_back(std::move(file));
  return true;
}

// The id's files that show pages, as its manifest lists them; files that cannot be
// read show none.
Gathered IdFiles(const std::string& id, const Settings& settings) {
  Gathered gathered;
  const StoredFileList stored = StoredFiles(id, settings);
  const std::vector<std::string> roots = ResolveRoots(ImageRoots(settings));
  const std::string folder = DiskPath(stored.folder.substr(0, stored.folder.size() - 1));
  for (const DirEntry& entry : stored.files) {
    FileRefusal refusal;
    std::optional<StoredFile> file = OpenStoredFile(folder + "/" + entry.name, roots, refusal, PathForm::kDisk);
    // Files that fail to open or are no picture are passed over silently here, unlike in OneFile,
    // where they fail the request.
    if (!file || file->kind == FileKind::kOther) continue;
    std::string error;
    // The result is ignored: an unreadable TIFF adds nothing and gathering goes on with the next
    // file.
    AddFile(std::make_shared<StoredFile>(std::move(*file)), std::nullopt, gathered.document, error);
    // Checked after every file, so gathering stops as soon as the limit is passed, without opening
    // the remaining files.
    if ((gathered.failure = TooManyPages(gathered.document.pages.size(), settings))) return gathered;
  }
  // Also reached when every listed file was unreadable or held only empty pages.
  if (gathered.document.pages.empty()) {
    gathered.failure = FailureReply(404, "Not found: nothing is stored for the id.", "nothing stored");
  }
  return gathered;
}

// One stored file, or one page of it, as its picture finds it.
Gathered OneFile(const PdfRequest& request, const Settings& settings) {
  Gathered gathered;
  std::optional<int> page;
  // An empty field means every page of the file; a non-empty one that does not parse is refused
  // here, which DocumentName relies on when it dereferences the same parse.
  if (!request.page.empty() && !(page = ParseDecimalDigits(request.page, 9))) {
    gathered.failure = FailureReply(400, "The field \"page\" must be a page number from 0.", "malformed page field");
    return gathered;
  }
  FileRefusal refusal;
  // On failure, refusal carries the status and reason that RefusalReply turns into the answer.
  std::optional<StoredFile> file = OpenStoredFile(request.filename, ResolveRoots(ImageRoots(settings)), refusal);
  if (!file) {
    gathered.failure = RefusalReply(refusal);
    return gathered;
  }
  if (file->kind == FileKind::kOther) {
    gathered.failure = FailureReply(415, "Unsupported picture type: only TIFF, JPEG, PNG and GIF are served.",
                                    "not a TIFF, JPEG, PNG or GIF file");
    return gathered;
  }
  std::string error;
  // Outcomes in order: an unreadable TIFF gives 500, no kept page (a page past the end) gives 404,
  // otherwise only the page limit can fail.
  if (!AddFile(std::make_shared<StoredFile>(std::move(*file)), page, gathered.document, error)) {
    gathered.failure = FailureReply(500, "The file cannot be decoded.", "unreadable TIFF: " + error);
  } else if (gathered.document.pages.empty()) {
    gathered.failure = FailureReply(404, "The file has no such page.", "past the last page");
  } else {
    gathered.failure = TooManyPages(gathered.document.pages.size(), settings);
  }
  return gathered;
}

// An unnamed file in the temporary folder, removed with its last descriptor.
std::shared_ptr<const Descriptor> TemporaryFile() {
  // TMPDIR when it is set and not empty, else /tmp.
  const char* folder = std::getenv("TMPDIR");
  const std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  // O_TMPFILE creates a file with no name, gone when its last descriptor closes; where that is
  // refused, mkostemp makes a named file and unlink drops the name at once, giving the same
  // lifetime.
  int fd = open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = path + "/lumopdf-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  // nullptr when both attempts fail; errno is left from the failed call for Document's message.
  if (fd < 0) return nullptr;
  return std::make_shared<const Descriptor>(fd);
}

// The document's file name without ".pdf": the id, or the file's name without its
// extension and, for one page, its number from 1.
std::string DocumentName(const PdfRequest& request) {
  if (!request.id.empty()) return request.id;
  std::string name = FileNameOf(request.filename);
  const size_t dot = name.rfind('.');
  // dot > 0 keeps a name such as ".scan" whole; "scan.tif" with page "2" becomes "scan-page3".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  if (!request.page.empty()) name += "-page" + std::to_string(*ParseDecimalDigits(request.page, 9) + 1);
  return name;
}

PictureReply Document(const PdfRequest& request, DocumentFiles& document, bool personal) {
  // The document's identity (the same bytes however it is shown), and its answer's tag.
  const std::string identity = ContentETag(document.stamps + "|" + request.page);
  const std::string etag = ContentETag(identity + (request.inline_view ? "inline" : "attachment"));
  PictureReply reply;
  reply.headers = {{"ETag", etag},
                   {"Last-Modified", FormatHttpDate(document.modified)},
                   {"Cache-Control", personal ? "private, no-cache" : "no-cache"}};
  // Checked before any decoding or writing, so a matching conditional request costs no work.
  if (NotModified(request.if_none_match, request.if_modified_since, etag, document.modified)) {
    reply.status = 304;
    return reply;
  }
  try {
    for (PdfPage& page : document.pages) {
      // Shapes are worked out just before writing, only for pages whose data is decoded; a failure
      // there is caught like a writing failure.
      if (page.page.data == PageData::kDecoded) page.shape = DecodedShapeOf(page.fd, page.page);
    }
    reply.body_file = TemporaryFile();
    if (!reply.body_file) {
      return FailureReply(500, "The document cannot be written.",
                          "no temporary file: " + std::string(std::strerror(errno)));
    }
    // The document's identifier is taken from the identity, so the same files and page produce it
    // again for either view.
    WritePdf(document.pages, identity.substr(1, identity.size() - 2), reply.body_file->get());
  } catch (const PageFailure& failure) {
    return DecodeFailureReply(failure.status(), failure.what());
  } catch (const std::exception& failure) {
    return FailureReply(500, "The document cannot be written.", failure.what());
  }
  struct stat written {};
  // The size comes from the file after writing, since the reply is sent from the descriptor rather
  // than from memory.
  if (fstat(reply.body_file->get(), &written) != 0) {
    return FailureReply(500, "The document cannot be written.", "the temporary file is gone");
  }
  reply.body_file_bytes = static_cast<std::uint64_t>(written.st_size);
  reply.content_type = "application/pdf";
  reply.headers.emplace_back("Content-Disposition", PdfDisposition(DocumentName(request), request.inline_view));
  return reply;
}

}  // namespace

PictureReply ServePdf(const PdfRequest& request, RequestAccess& access, const Settings& settings) {
  Gathered gathered;
  Access allowed = Access::kOpen;
  // The id form is taken also when both fields are empty, so such a request meets the id checks.
  if (!request.id.empty() || request.filename.empty()) {
    if (std::optional<PictureReply> refusal = ImageIdRefusal(request.id, settings)) return *refusal;
    // Access is decided before any file is opened; the result is kept to mark the reply private.
    if ((allowed = access.Check(request.id, request.security)) == Access::kRefused) return CodeRefusal();
    gathered = IdFiles(request.id, settings);
  } else {
    if (request.filename.find('\0') != std::string::npos) {
      return FailureReply(400, "The field \"filename\" is malformed.", "filename holds a NUL byte");
    }
    // The file form checks the code against the file's name alone, as ServePicture does.
    allowed = access.Check(FileNameOf(request.filename), request.security);
    if (allowed == Access::kRefused) return CodeRefusal();
    gathered = OneFile(request, settings);
  }
  if (gathered.failure) return *gathered.failure;
  return Document(request, gathered.document, allowed != Access::kOpen);
}

// With the name "Ärger 50%", Ä's two UTF-8 bytes and "%" each become "_", giving "__rger 50_.pdf",
// while filename* carries the percent-encoded UTF-8 bytes of the full name.
std::string PdfDisposition(const std::string& name, bool inline_view) {
  std::string plain;
  for (const char c : name) {
    const bool kept = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
    plain.push_back(kept ? c : '_');
  }
  return std::string(inline_view ? "inline" : "attachment") + "; filename=\"" + plain +
         ".pdf\"; filename*=UTF-8''" + PercentEncode(name) + ".pdf";
}

}  // namespace lumo::converter
