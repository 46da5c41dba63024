/*
 * Holds the process's pixel allocator in an atomic function pointer, plain heap arrays by default,
 * and sends every AllocatePixels call to whichever allocator is set.
 */
#include "converter/pages/pixel_memory.h"

#include <atomic>
#include <new>

namespace lumo::converter {
namespace {

std::shared_ptr<unsigned char> ProcessMemory(std::size_t size) {
  // nothrow new gives null instead of throwing, and the array deleter matches new[].
  unsigned char* memory = new (std::nothrow) unsigned char[size];
  if (!memory) return nullptr;
  return std::shared_ptr<unsigned char>(memory, std::default_delete<unsigned char[]>());
}

std::atomic<PixelAllocator> allocator{ProcessMemory};

}  // namespace

void SetPixelAllocator(PixelAllocator chosen) { allocator.store(chosen); }

std::shared_ptr<unsigned char> AllocatePixels(std::size_t size) { return allocator.load()(size); }

}  // namespace lumo::converter
