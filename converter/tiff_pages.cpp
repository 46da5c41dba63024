/*
 * Walks a TIFF file's directory chain with libtiff to find the directory that holds a given full
 * page. libtiff reads through client procs over a Reader that keeps its own offset and reads with
 * pread, so nothing is mapped or written and the caller's offset stays as it is. Errors go to a
 * handler set for this open alone, which keeps the first message in the Reader. MapTiffPage counts
 * the directories that are not reduced images. On the wanted one, it reads its size, sample
 * layout, photometric and resolution.
 */
#include "converter/tiff_pages.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace lumo {
namespace {

// The descriptor and the read position libtiff sees.
struct Reader {
  int fd = -1;
  toff_t offset = 0;
  std::string error;
};

// Reads until size bytes are read or the file ends; at the end libtiff gets the short count, and
// the offset moves by what was read.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* reader = static_cast<Reader*>(handle);
  tmsize_t done = 0;
  while (done < size) {
    ssize_t n = pread(reader->fd, static_cast<char*>(buffer) + done, static_cast<size_t>(size - done),
                      static_cast<off_t>(reader->offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR answers -1, even when some bytes were already read.
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  reader->offset += static_cast<toff_t>(done);
  return done;
}

// The file is opened only for reading; any write answers -1.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

// Answers 0 when the descriptor cannot be stat'd.
toff_t FileSize(thandle_t handle) {
  struct stat st {};
  if (fstat(static_cast<Reader*>(handle)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<Reader*>(handle);
  switch (whence) {
    case SEEK_SET:
      reader->offset = offset;
      break;
    case SEEK_CUR:
      reader->offset += offset;
      break;
    case SEEK_END:
      // SEEK_END counts from the size fstat reports at this moment.
      reader->offset = FileSize(handle) + offset;
      break;
    default:
      // An unknown whence answers (toff_t)-1 and leaves the offset unchanged.
      return static_cast<toff_t>(-1);
  }
  return reader->offset;
}

int CloseProc(thandle_t) { return 0; }  // the descriptor belongs to the caller

int MapProc(thandle_t, void**, toff_t*) { return 0; }  // no memory mapping
void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps only the first error, so later ones never overwrite it; vsnprintf cuts the message to fit
// the 512-byte buffer.
int KeepError(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap) {
  auto* reader = static_cast<Reader*>(user_data);
  if (reader->error.empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    reader->error = std::string(module ? module : "libtiff") + ": " + buffer;
  }
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void ReadPageInfo(TIFF* tif, TiffPageInfo& info) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bits_per_sample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samples_per_pixel);
  // Without a Photometric tag, the page is taken as min-is-white, so a 1-bit, one-sample page
  // without the tag still counts as Bilevel().
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric)) {
    info.photometric = PHOTOMETRIC_MINISWHITE;
  }
  float x = 0, y = 0;
  // Only a positive resolution is stored; otherwise the field keeps what it held.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && x > 0) info.x_resolution = x;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && y > 0) info.y_resolution = y;
}

}  // namespace

bool TiffPageInfo::Bilevel() const {
  return bits_per_sample == 1 && samples_per_pixel == 1 &&
         (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

PageMapping MapTiffPage(int fd, int page) {
  PageMapping mapping;
  Reader reader;
  reader.fd = fd;
  // The options carry the error and warning handlers for this open alone, so libtiff's global
  // handlers are never touched.
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                     TIFFOpenOptionsFree);
  if (!options) {
    mapping.error = "out of memory";
    return mapping;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &reader);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
  // "m": no memory mapping (the client procs read with pread).
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("image", "rm", &reader, ReadProc, WriteProc, SeekProc, CloseProc, FileSize,
                        MapProc, UnmapProc, options.get()),
      TIFFClose);
  if (!tif) {
    mapping.error = reader.error.empty() ? "not a readable TIFF file" : reader.error;
    return mapping;
  }
  // directory counts every directory, while full_pages counts only those without
  // FILETYPE_REDUCEDIMAGE. Example: with directories full, reduced, full and page 1 wanted, the
  // third directory (index 2) is found when full_pages reaches 1.
  int directory = 0;
  for (;;) {
    std::uint32_t subfile_type = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SUBFILETYPE, &subfile_type);
    if ((subfile_type & FILETYPE_REDUCEDIMAGE) == 0) {
      if (mapping.full_pages == page) {
        mapping.result = PageLookup::kFound;
        mapping.info.directory = directory;
        ReadPageInfo(tif.get(), mapping.info);
        return mapping;
      }
      ++mapping.full_pages;
    }
    // TIFFReadDirectory is false both at the chain's end and on a broken directory; reader.error
    // tells the two apart below.
    if (!TIFFReadDirectory(tif.get())) break;
    ++directory;
  }
  // The chain ended: cleanly (past the last page), or on an error.
  if (reader.error.empty()) {
    mapping.result = PageLookup::kPastEnd;
  } else {
    // result stays kUnreadable, while full_pages keeps the count of full pages seen before the
    // error.
    mapping.error = reader.error;
  }
  return mapping;
}

}  // namespace lumo
