#include "examples/sample_store.h"

#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "examples/sample_png.h"

namespace lumo::sample {
namespace {

using enum PageKind;

// Three pages of different sizes and kinds: a gray scan, a G4 page and a colour picture.
constexpr PageDesign kLetter10001[] = {
    {kGray, COMPRESSION_LZW, 850, 1100, 100, 100, Look::kLetter},
    {kBilevel, COMPRESSION_CCITTFAX4, 1728, 2200, 200, 200, Look::kLetter},
    {kRgb, COMPRESSION_LZW, 1024, 768, 96, 96, Look::kPicture},
};
// A received fax: a standard-resolution page (204 by 98 dpi) and a fine one.
constexpr PageDesign kFax10002[] = {
    {kBilevel, COMPRESSION_CCITTFAX4, 1728, 1100, 204, 98, Look::kLetter},
    {kBilevel, COMPRESSION_CCITTFAX4, 1728, 2200, 204, 196, Look::kLetter},
};
// A photograph stored beside the fax, sent as it is.
constexpr PageDesign kPhoto10002[] = {
    {kRgb, 0, 640, 480, 72, 72, Look::kPicture},
};
// A letter scanned at 300 dpi, followed by a preview directory that is not a page of
// its own.
constexpr PageDesign kLetter20001[] = {
    {kBilevel, COMPRESSION_PACKBITS, 2550, 3300, 300, 300, Look::kLetter},
    {kGray, COMPRESSION_PACKBITS, 255, 330, 30, 30, Look::kLetter, true},
};

constexpr FileDesign kFiles[] = {
    {"10001", "10001.tif", kLetter10001},
    {"10002", "10002.png", kPhoto10002},
    {"10002", "10002.tif", kFax10002},
    {"20001", "20001.tif", kLetter20001},
};

// Lines of "text": bars of varying length, the same on every run.
void DrawTextLines(Raster& raster, int top, int margin, Color ink) {
  int w = static_cast<int>(raster.width()), h = static_cast<int>(raster.height());
  int pitch = std::max(h / 40, 4);
  std::uint32_t seed = 12345;
  for (int y = top; y + pitch < h - margin; y += pitch) {
    seed = seed * 1103515245 + 12345;
    int length = (w - 2 * margin) * (60 + static_cast<int>((seed >> 16) % 40)) / 100;
    raster.FillBox(margin, y, length, std::max(pitch / 3, 1), ink);
  }
}

std::unique_ptr<Raster> DrawPage(const PageDesign& page, std::string_view label) {
  auto raster = std::make_unique<Raster>(page.width, page.height, page.kind == kRgb ? 3 : 1);
  int w = static_cast<int>(page.width), h = static_cast<int>(page.height);
  int margin = std::max(w / 20, 2);
  int scale = std::max(w / 60, 1);
  // A fax page at 98 dpi is drawn half as high, so that it looks right with square pixels.
  int scale_y = std::max(static_cast<int>(scale * page.y_dpi / page.x_dpi), 1);
  int label_height = 7 * scale_y;
  if (page.look == Look::kLetter) {
    raster->Frame(0, 0, w, h, std::max(w / 200, 1), kBlack);
    if (page.kind == kGray)
      raster->Ramp(margin, margin, w - 2 * margin, label_height, kWhite, {96, 96, 96});
    raster->Digits(margin, margin, scale, scale_y, label, kBlack);
    raster->FillBox(margin, margin + label_height + scale_y * 2, w - 2 * margin, scale_y, kBlack);
    DrawTextLines(*raster, margin + label_height + scale_y * 6, margin, {40, 40, 40});
  } else {
    int band = h / 4;
    raster->Ramp(0, 0, w, band, {220, 30, 30}, {250, 220, 40});
    raster->Ramp(0, band, w, band, {30, 160, 60}, {40, 220, 230});
    raster->Ramp(0, 2 * band, w, band, {30, 50, 200}, {210, 60, 200});
    raster->Ramp(0, 3 * band, w, h - 3 * band, kBlack, kWhite);
    raster->FillBox(margin - scale, margin - scale, Raster::DigitsWidth(label, scale) + 2 * scale,
                    label_height + 2 * scale, kWhite);
    raster->Digits(margin, margin, scale, scale_y, label, kBlack);
  }
  return raster;
}

std::string_view KindName(PageKind kind) {
  return kind == kBilevel ? "bilevel" : kind == kGray ? "gray" : "rgb";
}

std::string ManifestPage(const PageDesign& page) {
  return "{\"width\": " + std::to_string(page.width) +
         ", \"height\": " + std::to_string(page.height) + ", \"kind\": \"" +
         std::string(KindName(page.kind)) +
         "\", \"compression\": " + std::to_string(page.compression) +
         ", \"x_dpi\": " + std::to_string(page.x_dpi) +
         ", \"y_dpi\": " + std::to_string(page.y_dpi) + "}";
}

// Draws and writes one file; gives its manifest entry.
std::string WriteFile(const FileDesign& file, const std::filesystem::path& store) {
  std::filesystem::path folder = store / StorageFolder(file.id);
  std::filesystem::create_directories(folder);
  std::string path = (folder / file.name).string();
  bool tiff = file.name.ends_with(".tif");

  std::vector<std::unique_ptr<Raster>> rasters;
  std::vector<TiffPageSpec> specs;
  std::string pages;
  int number = 0;
  for (const PageDesign& page : file.pages) {
    // A preview shows the page before it, so it carries that page's number.
    if (!page.reduced_resolution) ++number;
    std::string label = std::string(file.id) + (tiff ? "-" + std::to_string(number) : "");
    rasters.push_back(DrawPage(page, label));
    specs.push_back({page.kind, page.compression, page.x_dpi, page.y_dpi, page.reduced_resolution,
                     rasters.back().get()});
    if (!page.reduced_resolution) pages += (pages.empty() ? "" : ", ") + ManifestPage(page);
  }
  if (tiff) {
    WriteTiff(path, specs);
  } else {
    WritePng(path, *rasters.front());
  }
  return "{\"id\": \"" + std::string(file.id) + "\", \"name\": \"" + std::string(file.name) +
         "\", \"path\": \"" + StorageFolder(file.id) + "/" + std::string(file.name) +
         "\", \"kind\": \"" + (tiff ? "tiff" : "png") + "\", \"pages\": [" + pages + "]}";
}

}  // namespace

std::span<const FileDesign> SampleFiles() { return kFiles; }

std::string StorageFolder(std::string_view id) { return std::string(id.substr(0, 2)); }

void WriteSampleStore(const std::string& store_dir, const std::string& manifest_path) {
  std::string files;
  for (const FileDesign& file : SampleFiles()) {
    files += (files.empty() ? "\n  " : ",\n  ") + WriteFile(file, store_dir);
  }
  std::ofstream out(manifest_path, std::ios::trunc);
  out << "{\"files\": [" << files << "\n]}\n";
  if (!out.flush()) throw std::runtime_error(manifest_path + ": cannot write the file");
}

}  // namespace lumo::sample
