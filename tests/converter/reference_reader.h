// Reference readers for the converter's tests, independent of the converter: libtiff's
// RGBA reader and ImageMagick (the tools that show TIFF files in the wild), and a way to
// run the programs that make TIFF files in the wild (ghostscript, ImageMagick,
// libtiff's tools) to build fixtures.
#pragma once

#include <optional>
#include <string>

#include "tests/converter/picture_check.h"

namespace lumo::testing {

// Runs a shell command; throws std::runtime_error with its output when it fails.
void RunTool(const std::string& command);

// ImageMagick's convert program.
std::string ImageMagick();

// Runs a command of the image tools that writes case.tif into folder, with "$IM" standing
// for ImageMagick() and "$IN" for folder; the path of case.tif.
std::string MakeWithTools(const std::string& command, const std::string& folder);

// The first page as libtiff's RGBA reader shows it (orientation applied as that reader
// does), in 3 bands, or nothing when the reader refuses the page.
std::optional<Pixels> ReadWithRgbaReader(const std::string& path);

// The first page as ImageMagick shows it, turned as its Orientation tag says, in 3 bands.
Pixels ReadWithImageMagick(const std::string& path);

// The largest difference between two pictures of the same size, sample by sample, with
// gray pictures compared as RGB; -1 when their sizes differ.
int MaxDifference(const Pixels& a, const Pixels& b);

// The PNG's pHYs chunk: pixels a metre along x and y; nothing when it has none.
std::optional<std::pair<unsigned, unsigned>> PngPixelsPerMetre(const std::string& png);

}  // namespace lumo::testing
