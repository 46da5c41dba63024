// The image library bridge: loads the outside image library CRDE2000.DLL at
// run time on first use and asks its entry "getinfo" for a TIFF file's page count,
// dimensions and compression. One library handle and one entry address serve the
// whole process; queries may run on several threads at once and take no lock once the
// library is loaded (the first load is serialised, so concurrent first queries load
// it once). Start-up and shut-down run once each, when the extension is loaded into
// and unloaded from the server process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/exception.h"

namespace lumo {

inline constexpr std::string_view kImageLibraryName = "CRDE2000.DLL";
inline constexpr std::string_view kImageInfoEntryName = "getinfo";

// The profile entry that start-up writes.
inline constexpr std::string_view kImageLibraryProfileFile = "iltwain.ini";
inline constexpr std::string_view kImageLibraryProfileSection = "ImageLib Twain";
inline constexpr std::string_view kImageLibraryProfileKey = "App Name";

// Shown in a message box when the library raises an exception during a query.
inline constexpr std::string_view kImageLibraryExceptionMessage =
    "An exception error occured in the imagelib dll. We recommend to exit the "
    "application and to restart it by clicking its icon!";

// Names longer than this are refused: the query's name buffer holds 511 characters.
inline constexpr std::size_t kMaxImageFileNameLength = 510;

// The image library cannot be loaded. The message reads
// Can't load LIBRARYNAME. Make sure its located in the application's searchpath.
class ErrorInvalid : public Exception {
 public:
  using Exception::Exception;
};

// Start-up: sets the library handle to none (freeing a library that an earlier run
// left loaded, as shut-down would) and writes the host program's file name, without
// directory and extension, in lower case, as "App Name" in section "ImageLib Twain" of
// the profile file "iltwain.ini" in the platform's profile folder. A failed write is
// ignored. Call it before any query.
void ImageLibraryStartUp();

// Shut-down: frees the library when it is loaded and sets the handle to none. Without
// an earlier successful load it frees nothing. Call it when no query runs.
void ImageLibraryShutDown();

// Counts the libraries freed (by start-up and shut-down): whatever was learnt from the
// library's answers under one generation holds only while it lasts.
std::uint64_t ImageLibraryGeneration();

// Makes sure that the library is loaded, trying in order: the host executable's
// directory followed by library_name; library_name alone (the system loader's own
// search); the file search for library_name over the host executable's directory, the
// system directory and the Windows directory (platform/library_search.h); that search
// result without its extension. Then looks entry_name up in the loaded library (on
// every call) and stores it as the process-wide information entry.
// Gives true when the entry was found, false when it is missing. Throws ErrorInvalid
// when no place yields the library; the next call then tries every place again.
bool LoadImageLibrary(std::string_view library_name, std::string_view entry_name);

// The places LoadImageLibrary tries, in its order.
std::vector<std::string> ImageLibraryPlaces(std::string_view library_name);

// For the start-up check: why CRDE2000.DLL cannot serve (it loads from none of the
// places, naming them, or lacks "getinfo"); nothing when it can. Leaves the
// process-wide handle alone.
std::optional<std::string> ImageLibraryProblem();

// True when the file can be opened for reading and holds at least 30 bytes. Throws
// Exception with the message Cannot open file "PATH". REASON when it cannot be opened
// (a directory cannot be opened as a file).
bool IsImageFileLongEnough(std::string_view file_name);

// The query of the image list page: loads the library (ErrorInvalid passes out), checks
// the file (the open failure of IsImageFileLongEnough passes out; a file shorter than
// 30 bytes or a name longer than 510 characters gives false without a library call),
// then calls "getinfo" with a copy of the name, option, the two dimensions, a
// compression code, a zeroed 32-bit value, page_count and extra. Gives true when the
// library answered 0 or more; compression is then, and also after a negative answer,
// set to CompressionName of the reported code. When the library raises an exception,
// shows kImageLibraryExceptionMessage in the platform's message box and gives false;
// the outputs are then undefined and compression is left unchanged.
bool GetImageInfo(std::string_view file_name, std::int32_t option, std::int32_t& first_dimension,
                  std::int32_t& second_dimension, std::string& compression,
                  std::int16_t& page_count, std::uint16_t& extra);

}  // namespace lumo
