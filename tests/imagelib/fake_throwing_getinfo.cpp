// A test library in place of CRDE2000.DLL whose "getinfo" raises an exception, as a
// faulty library might; the bridge must catch it.
#include <stdexcept>

#include "imagelib/getinfo.h"

extern "C" __attribute__((visibility("default"))) int16_t getinfo(
    const char*, int32_t, int32_t* first, int32_t*, int16_t* compression, int32_t*, int16_t*,
    uint16_t*) {
  *first = 77;
  *compression = 5;
  throw std::runtime_error("the image library failed");
}
