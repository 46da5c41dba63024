// The sample image store: which files exist under which id, page by page, and the code
// that draws and writes them. The table is fixed data; writing the store is one
// function for one thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "examples/sample_tiff.h"

namespace lumo::sample {

// What a page shows: a letter (frame, heading bar, lines of "text") or a picture
// (colour ramps). Both carry the id and the page number in large digits.
enum class Look { kLetter, kPicture };

struct PageDesign {
  PageKind kind;
  std::uint16_t compression;  // a libtiff COMPRESSION_* code
  std::uint32_t width, height;
  double x_dpi, y_dpi;
  Look look;
  bool reduced_resolution = false;  // a preview directory after the page it shows
};

struct FileDesign {
  std::string_view id;
  std::string_view name;              // begins with the id; ".tif" files are TIFF, ".png" a PNG
  std::span<const PageDesign> pages;  // a PNG has exactly one
};

// Every file of the sample store, in the order they are written.
std::span<const FileDesign> SampleFiles();

// The folder of an id below the store: the pattern "**" names it by the id's first two
// characters.
std::string StorageFolder(std::string_view id);

// Writes every file below store_dir (created when missing) and a JSON description of
// them to manifest_path: for each file its id, name, path below the store, kind, and
// the full pages (reduced-resolution directories left out) with their width, height,
// kind, compression and resolution. Throws std::runtime_error naming what failed.
void WriteSampleStore(const std::string& store_dir, const std::string& manifest_path);

}  // namespace lumo::sample
