// Writes a raster as a PNG file (8-bit gray or RGB, zlib-compressed, no filtering), for
// the sample store's picture that is sent as it is. Safe from any thread.
#pragma once

#include <string>

#include "examples/sample_raster.h"

namespace lumo::sample {

// Writes the raster to path, replacing any file there.
// Throws std::runtime_error naming the path when it cannot be written.
void WritePng(const std::string& path, const Raster& raster);

}  // namespace lumo::sample
