// What kind of picture file the converter holds, told by its first bytes (never by its
// name). Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace lumo::converter {

enum class FileKind { kTiff, kJpeg, kPng, kGif, kOther };

// How many leading bytes SniffFileKind looks at.
inline constexpr size_t kSniffBytes = 8;

// The kind of a file starting with head (fewer bytes than kSniffBytes for short files).
FileKind SniffFileKind(std::string_view head);

// The content type of a file sent as it is (a TIFF only when its original is asked for);
// empty for kinds that are not.
std::string_view PassThroughContentType(FileKind kind);

}  // namespace lumo::converter
