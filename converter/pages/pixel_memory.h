// Where decoded pixels are made (converter/render/vips_pixels.h): memory of the process
// by default; a decode worker has them made in memory files instead, which it hands to
// the converter as they are (converter/workers/sealed_memory.h). The allocator is set
// once, before the first decoding; AllocatePixels is safe from any thread.
#pragma once

#include <cstddef>
#include <memory>

namespace lumo::converter {

// size bytes (at least 1) for pixels, or nullptr when they cannot be had.
using PixelAllocator = std::shared_ptr<unsigned char> (*)(std::size_t size);

void SetPixelAllocator(PixelAllocator allocator);

std::shared_ptr<unsigned char> AllocatePixels(std::size_t size);

}  // namespace lumo::converter
