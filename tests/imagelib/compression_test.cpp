/*
 * Checks that CompressionName gives the six known 16-bit codes their names and gives UNKNOWN to
 * every other code. That includes the neighbours of the known codes and both ends of the signed
 * 16-bit range.
 */
#include "imagelib/compression.h"

#include <gtest/gtest.h>

namespace lumo {
namespace {

TEST(CompressionNameTest, KnownCodes) {
  struct Case {
    std::int16_t code;
    const char* name;
  };
  constexpr Case kCases[] = {
      {1, "NONE"}, {2, "CCITT3"}, {3, "FAXCCITT3"}, {4, "FAXCCITT4"}, {5, "LZW"},
      {-32763, "PACKBITS"},  // the TIFF code 32773 read as a signed 16-bit value
  };
  for (const Case& c : kCases) EXPECT_EQ(CompressionName(c.code), c.name) << c.code;
}

TEST(CompressionNameTest, OtherCodesAreUnknown) {
  for (int code : {0, 6, 7, 8, -1, 32767, -32768, -32762, -32764}) {
    EXPECT_EQ(CompressionName(static_cast<std::int16_t>(code)), "UNKNOWN") << code;
  }
}

}  // namespace
}  // namespace lumo
