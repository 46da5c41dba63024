/*
 * Writes a multi-page TIFF with libtiff. WriteTiff opens the path, then handles each page spec in
 * order: SetPageTags sets that directory's tags, WriteRows writes its scanlines, and
 * TIFFWriteDirectory closes the directory before the next one begins. A unique_ptr with TiffCloser
 * owns the handle, so the file is closed on a normal return and on a throw. Every failure throws
 * std::runtime_error as "path: what".
 */
#include "examples/sample_tiff.h"

#include <tiffio.h>

#include <memory>
#include <stdexcept>

namespace lumo::sample {
namespace {

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

void SetPageTags(TIFF* tif, const TiffPageSpec& page) {
  const Raster& raster = *page.raster;
  bool rgb = page.kind == PageKind::kRgb;
  // A reduced-resolution page is marked FILETYPE_REDUCEDIMAGE, so readers treat it as a preview of
  // the page before it; a full page gets 0.
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page.reduced_resolution ? FILETYPE_REDUCEDIMAGE : 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, raster.width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, raster.height());
  // Bilevel is 1 bit with one sample, gray is 8 bits with one sample, and RGB is 8 bits with three
  // samples.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.kind == PageKind::kBilevel ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Min-is-white for bilevel means a 1 bit shows dark, which agrees with the packed bits coming
  // from the raster's dark samples.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               page.kind == PageKind::kBilevel ? PHOTOMETRIC_MINISWHITE
               : rgb                           ? PHOTOMETRIC_RGB
                                               : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
  // Differencing makes the ramps of the gray and colour pages compress well with LZW.
  if (page.compression == COMPRESSION_LZW && page.kind != PageKind::kBilevel) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // libtiff takes the resolution tags as float, so the spec's double is narrowed.
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.x_dpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.y_dpi));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Fax pages are one strip, as fax software writes them; the others use libtiff's
  // default strip size.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               page.kind == PageKind::kBilevel ? raster.height() : TIFFDefaultStripSize(tif, 0));
}

void WriteRows(TIFF* tif, const TiffPageSpec& page, const std::string& path) {
  const Raster& raster = *page.raster;
  if (page.kind == PageKind::kBilevel) {
    std::vector<std::uint8_t> bits = raster.PackBilevel();
    // Rows are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes, and row y of the
    // packed bits starts at y * 2.
    std::size_t row_bytes = (raster.width() + 7) / 8;
    for (std::uint32_t y = 0; y < raster.height(); ++y) {
      // TIFFWriteScanline returns a negative value on failure, and rows go in order from 0.
      if (TIFFWriteScanline(tif, &bits[y * row_bytes], y, 0) < 0) Fail(path, "writing a row");
    }
    return;
  }
  // Gray and RGB need exactly 1 or 3 channels; bilevel returned above because it accepts either.
  if (raster.channels() != (page.kind == PageKind::kRgb ? 3 : 1)) {
    Fail(path, "a page's raster does not match its kind");
  }
  std::vector<std::uint8_t> row(raster.RowBytes());
  for (std::uint32_t y = 0; y < raster.height(); ++y) {
    // libtiff may change the buffer it is given (predictor), so it gets a copy.
    row.assign(raster.Row(y), raster.Row(y) + raster.RowBytes());
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) Fail(path, "writing a row");
  }
}

}  // namespace

void WriteTiff(const std::string& path, const std::vector<TiffPageSpec>& pages) {
  // Mode "w" creates the file or truncates an existing one.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) Fail(path, "cannot create the file");
  for (const TiffPageSpec& page : pages) {
    SetPageTags(tif.get(), page);
    WriteRows(tif.get(), page, path);
    // Each call ends this page's directory and starts a fresh one, so the next page's tags are all
    // set again.
    if (!TIFFWriteDirectory(tif.get())) Fail(path, "writing a directory");
  }
}

}  // namespace lumo::sample
