// The stand-in image library's getinfo on TIFF bytes, with the library's own source
// compiled in (the same limits as the built library). The bytes go to a memory file
// that getinfo opens by its /proc name, as it opens a stored file. Its answer must be
// one of the documented results, with the dimensions set exactly on success.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_input.h"
#include "imagelib/getinfo.h"

extern "C" LumoGetInfoFunction getinfo;

namespace {

int memory_file = -1;
std::string memory_file_name;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory_file = memfd_create("tiff", MFD_CLOEXEC);
  if (memory_file < 0) lumo::fuzz::Fail("memfd_create failed");
  memory_file_name = "/proc/self/fd/" + std::to_string(memory_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(memory_file, 0) != 0 ||
      pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size)) {
    lumo::fuzz::Fail("cannot write the memory file");
  }
  int32_t width = -1, height = -1, sixth = 0;
  int16_t compression = -1, pages = -1;
  uint16_t bits = 0;
  const int16_t result =
      getinfo(memory_file_name.c_str(), 0, &width, &height, &compression, &sixth, &pages, &bits);
  if (result < -5 || result > 0) lumo::fuzz::Fail("getinfo gave an undocumented result");
  if (result == 0 && (width <= 0 || height <= 0 || pages <= 0)) {
    lumo::fuzz::Fail("getinfo succeeded without a page or its size");
  }
  if (result != 0 && (width != 0 || height != 0 || pages != 0)) {
    lumo::fuzz::Fail("getinfo failed but left an answer");
  }
  return 0;
}
