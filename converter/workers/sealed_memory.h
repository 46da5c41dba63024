// Memory files that carry a worker's decoded bytes to the converter without copying
// them: the worker decodes its pixels straight into a memfd (MemoryFilePixels, its
// pixel allocator) and seals it against shrinking, growing and writing before it passes
// it on; the converter checks those seals and the size the answer claims, then maps the
// file read-only and hands the mapping on as it is (it is unmapped with its last owner).
// Safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/status.h"
#include "converter/decode/stored_file.h"

namespace lumo::converter {

// Worker: size bytes of a memory file of their own, mapped writable (a PixelAllocator,
// converter/pages/pixel_memory.h); nullptr when they cannot be had.
std::shared_ptr<unsigned char> MemoryFilePixels(std::size_t size);

// Worker: the bytes sealed in a memory file, pixels let go. Bytes MemoryFilePixels made
// are sealed in their own file, which pixels must be the last owner of; any others are
// copied into a new one. Fails with the reason.
StatusOr<Descriptor> SealBytes(std::shared_ptr<const unsigned char> pixels, std::size_t size);

// Worker: a sealed memory file holding the size bytes at data; fails with the reason.
StatusOr<Descriptor> SealedCopy(const void* data, std::size_t size);

// Converter: the memory file on fd mapped read-only, once it is sealed against
// shrinking, growing and writing and is exactly size bytes (at least 1); fails with the
// reason otherwise. The descriptor may be closed afterwards.
StatusOr<std::shared_ptr<const unsigned char>> MapSealed(int fd, std::size_t size);

}  // namespace lumo::converter
