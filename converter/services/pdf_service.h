// The PDF of an image id, or of one stored file or page, below the converter's mount:
//   pdf/{id}[?Security=…][&inline]                     every page of every file the id lists
//   pdf?filename={path}[&page=N][&Security=…][&inline]  one file (the list page's link), or one page
// The id's files are those of its manifest (converter/services/id_files.h), in the list
// page's order, with the same code rule on port 443 and the same grants
// (converter/access/request_access.h); a file's those of its picture. The document is
// written to a temporary file (converter/pdf/pdf_document.h) and sent from there, never
// held whole. Safe from any thread.
#pragma once

#include <string>

#include "converter/access/request_access.h"
#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

struct PdfRequest {
  std::string id;        // the decoded path below "{mount}/pdf/"; empty for the file form
  std::string filename;  // the "filename" field: a full path, "\" allowed
  std::string page;      // the "page" field; empty: every page of the file
  std::string security;  // the "Security" field
  bool inline_view = false;  // "inline": shown in the browser rather than saved
  std::string if_none_match, if_modified_since;
};

// 200 with the document (application/pdf, Content-Disposition attachment or inline with
// an ASCII filename and an RFC 6266 filename*, ETag and Last-Modified from the files'
// stamps, 304 for a matching conditional request); 400 for a malformed field or an unsafe
// id, 403 without a code or grant on port 443 or outside the roots, 404 when nothing is
// stored or no such page, 413 for more than pdflimit pages or a page over the decoding
// limits, 415 for a file that is no picture, 503 with no room in the decoding budget.
PictureReply ServePdf(const PdfRequest& request, RequestAccess& access, const Settings& settings);

// The Content-Disposition value for a document of that name (".pdf" added): the name
// with every byte outside printable ASCII, quotation marks, "\" and "%" as "_", and the
// name's UTF-8 bytes percent-encoded in filename*.
std::string PdfDisposition(const std::string& name, bool inline_view);

}  // namespace lumo::converter
