// Readers of the PDF documents the converter sends, independent of it: qpdf's check,
// poppler's pdfinfo, pdfimages and pdftoppm, each run on the document written to a file.
#pragma once

#include <string>
#include <vector>

#include "tests/converter/picture_check.h"

namespace lumo::testing {

// Runs a shell command and gives its standard output; throws std::runtime_error with
// the output when it fails.
std::string ToolOutput(const std::string& command);

// Whether `qpdf --check` accepts the document; its output in report.
bool QpdfAccepts(const std::string& pdf_path, std::string& report);

// pdfinfo's page count.
int PdfPageCount(const std::string& pdf_path);

// A page's size in points as pdfinfo reports it, turned as its /Rotate says.
struct PointSize {
  double width = 0, height = 0;
};
PointSize PdfPageSize(const std::string& pdf_path, int page);

// The images `pdfimages -list` reports: the page (from 1), its encoding ("ccitt",
// "jpeg", "image") and size.
struct ListedImage {
  int page = 0;
  std::string encoding;
  int width = 0, height = 0;
};
std::vector<ListedImage> PdfImages(const std::string& pdf_path);

// The CCITT streams of the document as stored, in order (`pdfimages -ccitt`).
std::vector<std::string> PdfCcittStreams(const std::string& pdf_path, const std::string& folder);

// One page (from 1) rendered by pdftoppm at exactly width x height pixels, gray or colour.
Pixels RenderPdfPage(const std::string& pdf_path, int page, int width, int height, bool gray);

// The largest difference between two pictures of the same size at the pixels whose
// neighbours (3x3) in `expected` all match them, so that edges a scaling draws
// differently do not count; -1 when their sizes differ.
int MaxDifferenceAmid(const Pixels& expected, const Pixels& actual);

}  // namespace lumo::testing
