/*
 * Runs the command-line PDF tools (qpdf, pdfinfo, pdfimages, pdftoppm) on a written PDF and turns
 * their text or PNG output into values that tests can compare. Every query goes through
 * ToolOutput, which runs a shell command, gathers stdout and stderr together, and throws when the
 * tool exits non-zero. Each path is wrapped by Quoted before it reaches the shell. The parsers
 * read the tools' fixed line layouts: a "Pages:" line, "Page N size:" and "rot:" lines, and
 * pdfimages' table after its two heading lines. MaxDifferenceAmid compares two pictures only where
 * the expected one is locally flat.
 */
#include "tests/converter/pdf_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tests/support/file_helpers.h"

namespace lumo::testing {
namespace {

// Wraps text in single quotes for the shell, writing each quote inside as '\''; a'b becomes
// 'a'\''b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string ToolOutput(const std::string& command) {
  // stderr joins stdout so a tool's complaint appears in the exception text; the deleter closes
  // the pipe on an early throw.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  // Released before the explicit pclose so the deleter does not close it again.
  const int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

bool QpdfAccepts(const std::string& pdf_path, std::string& report) {
  try {
    // qpdf exits non-zero on problems; ToolOutput throws then, and the catch keeps its output as
    // the report.
    report = ToolOutput("qpdf --check " + Quoted(pdf_path));
    return report.find("No syntax or stream encoding errors found") != std::string::npos;
  } catch (const std::runtime_error& failure) {
    report = failure.what();
    return false;
  }
}

int PdfPageCount(const std::string& pdf_path) {
  std::istringstream lines(ToolOutput("pdfinfo " + Quoted(pdf_path)));
  for (std::string line; std::getline(lines, line);) {
    // stoi skips the spaces after "Pages:"; the function returns -1 if pdfinfo prints no such
    // line.
    if (line.starts_with("Pages:")) return std::stoi(line.substr(6));
  }
  return -1;
}

PointSize PdfPageSize(const std::string& pdf_path, int page) {
  const std::string number = std::to_string(page);
  // pdfinfo prints a size line only when given a page range, so the page is both first and last.
  std::istringstream lines(ToolOutput("pdfinfo -f " + number + " -l " + number + " " + Quoted(pdf_path)));
  PointSize points;
  int rotation = 0;
  for (std::string line; std::getline(lines, line);) {
    // "Page    1 size: 609.88 x 792 pts" and "Page    1 rot:  90"
    if (!line.starts_with("Page ")) continue;
    if (const size_t size = line.find(" size:"); size != std::string::npos) {
      std::string times;
      // " size:" is six characters; the next three words are the width, the "x" and the height.
      std::istringstream(line.substr(size + 6)) >> points.width >> times >> points.height;
    } else if (const size_t rot = line.find(" rot:"); rot != std::string::npos) {
      // " rot:" is five characters.
      std::istringstream(line.substr(rot + 5)) >> rotation;
    }
  }
  // A 90 or 270 degree rotation shows the page turned, so the sizes swap.
  if (rotation % 180 != 0) std::swap(points.width, points.height);
  return points;
}

std::vector<ListedImage> PdfImages(const std::string& pdf_path) {
  std::istringstream lines(ToolOutput("pdfimages -list " + Quoted(pdf_path)));
  std::vector<ListedImage> images;
  std::string line;
  std::getline(lines, line);  // the heading
  std::getline(lines, line);  // its rule
  while (std::getline(lines, line)) {
    // page num type width height color comp bpc enc ...
    std::istringstream fields(line);
    ListedImage image;
    std::string num, type, color, comp, bpc;
    // Columns this struct does not keep are read into locals only to step past them.
    fields >> image.page >> num >> type >> image.width >> image.height >> color >> comp >> bpc >> image.encoding;
    images.push_back(image);
  }
  return images;
}

std::vector<std::string> PdfCcittStreams(const std::string& pdf_path, const std::string& folder) {
  std::filesystem::create_directories(folder);
  // Writes each CCITT image as a file whose name starts with img in the folder.
  ToolOutput("pdfimages -ccitt " + Quoted(pdf_path) + " " + Quoted(folder + "/img"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".ccitt") names.push_back(entry.path());
  }
  // Directory iteration has no set order, so the names are sorted before reading.
  std::sort(names.begin(), names.end());
  std::vector<std::string> streams;
  for (const std::string& name : names) streams.push_back(ReadFile(name));
  return streams;
}

Pixels RenderPdfPage(const std::string& pdf_path, int page, int width, int height, bool gray) {
  const std::string number = std::to_string(page);
  const std::string out = pdf_path + ".page";
  auto render = [&](int x, int y) {
    ToolOutput("pdftoppm -png -singlefile " + std::string(gray ? "-gray " : "") + "-scale-to-x " +
               std::to_string(x) + " -scale-to-y " + std::to_string(y) + " -f " + number + " -l " + number +
               " " + Quoted(pdf_path) + " " + Quoted(out));
    // -singlefile makes pdftoppm write exactly out + ".png".
    return DecodePng(ReadFile(out + ".png")).pixels;
  };
  // pdftoppm scales a page before its /Rotate turns it.
  Pixels pixels = render(width, height);
  // If the width came back equal to the asked height, the page was rotated after scaling; asking
  // 100 x 200 gives 200 wide, so the call is repeated as 200 x 100.
  if (pixels.width != width && pixels.width == height) pixels = render(height, width);
  return pixels;
}

int MaxDifferenceAmid(const Pixels& expected, const Pixels& actual) {
  // Sizes that differ give -1, which no tolerance check accepts.
  if (expected.width != actual.width || expected.height != actual.height) return -1;
  auto sample = [](const Pixels& pixels, int x, int y, int band) {
    // A one-band picture gives its single sample for each of the three bands.
    return pixels.At(x, y, pixels.bands == 1 ? 0 : band);
  };
  // A pixel is amid when none of its 3 x 3 neighbours (clamped at the borders) differs from it by
  // more than 8 in any band; edges, where renderers may differ, are left out.
  auto amid = [&expected, &sample](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = std::clamp(x + dx, 0, expected.width - 1);
        const int ny = std::clamp(y + dy, 0, expected.height - 1);
        for (int band = 0; band < 3; ++band) {
          if (std::abs(sample(expected, nx, ny, band) - sample(expected, x, y, band)) > 8) return false;
        }
      }
    }
    return true;
  };
  // The result is the largest band difference over the amid pixels, or 0 if there are none.
  int largest = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (!amid(x, y)) continue;
      for (int band = 0; band < 3; ++band) {
        largest = std::max(largest, std::abs(sample(expected, x, y, band) - sample(actual, x, y, band)));
      }
    }
  }
  return largest;
}

}  // namespace lumo::testing
