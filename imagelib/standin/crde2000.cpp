// The stand-in for the outside image library CRDE2000.DLL: its one entry "getinfo"
// (imagelib/getinfo.h) answers, for a TIFF file, the page count, the width and height
// and the compression code of the first page, read with libtiff.
//
// Whatever the file holds, getinfo never aborts, crashes, prints or leaks, and it is
// safe from several threads at once: each call opens its own handle with its own error
// and warning handlers (the process-wide libtiff handlers, which other libraries in the
// process may set, are never reached), a cap on single allocations, no memory mapping
// (a file shrunk under a mapping would raise SIGBUS) and strip arrays read on demand.
// No exception leaves it.
//
// getinfo's answer:
//   result       0 on success; -1 no file name; -2 not a readable TIFF file (cannot be
//                opened, not a regular file, no valid first directory); -3 no full page,
//                or a first page whose width or height is 0 or above 2^31-1; -4 more
//                pages than a signed 16-bit count holds; -5 out of memory or another
//                internal failure.
//   first        width of the first page, second: its height (0 on failure)
//   compression  the first page's TIFF compression code as a signed 16-bit value
//   pages        the number of full pages: directories of the main chain whose
//                NewSubfileType does not mark a reduced-resolution image. The chain is
//                walked once, at most 65535 directories; a directory that cannot be
//                read (past the end, a loop, garbage) ends it, and the pages before it
//                count.
//   extra        BitsPerSample of the first page
//   option and the sixth argument are not used. A "\" in the name counts as "/".
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "imagelib/getinfo.h"

namespace {

enum Result : int16_t {
  kOk = 0,
  kNoName = -1,
  kUnreadable = -2,
  kNoUsablePage = -3,
  kTooManyPages = -4,
  kInternalFailure = -5,
};

constexpr tmsize_t kMaxSingleAllocation = tmsize_t{64} << 20;
constexpr int kMaxDirectories = 65535;

struct Answer {
  int32_t width = 0;
  int32_t height = 0;
  int16_t compression = 0;
  int16_t pages = 0;
  uint16_t bits_per_sample = 0;
};

// Per-handle handler for errors and warnings: non-zero tells libtiff the message is
// handled, so it goes nowhere else.
int SwallowMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

bool IsReducedImage(TIFF* tif) {
  uint32_t type = 0;
  return TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) == 1 && (type & FILETYPE_REDUCEDIMAGE) != 0;
}

// Opens a regular file for reading without blocking on a FIFO or a device; -1 on failure.
int OpenRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int16_t Describe(const char* name, Answer* answer) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return kInternalFailure;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), SwallowMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), SwallowMessage, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);

  int fd = OpenRegularFile(path);
  if (fd < 0) return kUnreadable;
  // "m": read with read(2), never through a mapping; "O": strip arrays on demand.
  std::unique_ptr<TIFF, TiffClose> tif(TIFFFdOpenExt(fd, path.c_str(), "rmO", options.get()));
  if (!tif) {
    close(fd);  // a failed open leaves the descriptor to its owner
    return kUnreadable;
  }

  // The open has read the first directory. TIFFReadDirectory walks on to the next one
  // each time (TIFFSetDirectory per page would start from the head every time); it
  // refuses an offset already visited, so a loop ends the walk.
  bool have_page = false;
  int32_t pages = 0;
  for (int directories = 1;; ++directories) {
    if (!IsReducedImage(tif.get())) {
      if (!have_page) {
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t compression = COMPRESSION_NONE;
        uint16_t bits = 1;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
          return kNoUsablePage;
        }
        answer->width = static_cast<int32_t>(width);
        answer->height = static_cast<int32_t>(height);
        answer->compression = static_cast<int16_t>(compression);
        answer->bits_per_sample = bits;
        have_page = true;
      }
      ++pages;
    }
    if (directories >= kMaxDirectories || TIFFLastDirectory(tif.get())) break;
    if (!TIFFReadDirectory(tif.get())) break;
  }
  if (!have_page) return kNoUsablePage;
  if (pages > INT16_MAX) return kTooManyPages;
  answer->pages = static_cast<int16_t>(pages);
  return kOk;
}

}  // namespace

extern "C" {

LumoGetInfoFunction getinfo __attribute__((visibility("default")));

int16_t getinfo(const char* name, int32_t /*option*/, int32_t* first, int32_t* second,
                int16_t* compression, int32_t* /*sixth*/, int16_t* pages, uint16_t* extra) {
  Answer answer;
  int16_t result = kInternalFailure;
  try {
    result = name ? Describe(name, &answer) : int16_t{kNoName};
  } catch (...) {
    result = kInternalFailure;
  }
  if (result != kOk) answer = Answer{};
  if (first) *first = answer.width;
  if (second) *second = answer.height;
  if (compression) *compression = answer.compression;
  if (pages) *pages = answer.pages;
  if (extra) *extra = answer.bits_per_sample;
  return result;
}

}  // extern "C"
