/*
 * Tells a picture file's kind from the signature its first bytes start with, and gives the content
 * type each recognised kind is sent with unchanged.
 */
#include "converter/decode/file_kind.h"

namespace lumo::converter {

FileKind SniffFileKind(std::string_view head) {
  using namespace std::string_view_literals;
  // Classic TIFF ("II*\0", "MM\0*") and BigTIFF ("II+\0", "MM\0+").
  if (head.starts_with("II*\0"sv) || head.starts_with("MM\0*"sv) || head.starts_with("II+\0"sv) ||
      head.starts_with("MM\0+"sv)) {
    return FileKind::kTiff;
  }
  if (head.starts_with("\xFF\xD8\xFF"sv)) return FileKind::kJpeg;
  if (head.starts_with("\x89PNG\r\n\x1A\n"sv)) return FileKind::kPng;
  if (head.starts_with("GIF87a"sv) || head.starts_with("GIF89a"sv)) return FileKind::kGif;
  // A head shorter than every signature, an empty one included, matches none and falls through to
  // kOther.
  return FileKind::kOther;
}

std::string_view PassThroughContentType(FileKind kind) {
  switch (kind) {
    case FileKind::kJpeg:
      return "image/jpeg";
    case FileKind::kPng:
      return "image/png";
    case FileKind::kGif:
      return "image/gif";
    case FileKind::kTiff:
      return "image/tiff";
    default:
      // kOther has no content type; the empty view marks a kind that is not sent as it is.
      return {};
  }
}

}  // namespace lumo::converter
