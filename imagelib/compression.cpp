/*
 * Turns a compression code reported by the image library into its name by a linear search of a
 * fixed table, giving "UNKNOWN" for any code the table lacks.
 */
#include "imagelib/compression.h"

#include <string_view>

namespace lumo {
namespace {

struct CompressionEntry {
  std::int16_t code;
  std::string_view name;
};

constexpr CompressionEntry kCompressionNames[] = {
    {1, "NONE"},
    {2, "CCITT3"},
    {3, "FAXCCITT3"},
    {4, "FAXCCITT4"},
    {5, "LZW"},
    {static_cast<std::int16_t>(0x8005), "PACKBITS"},  // 32773 arrives as -32763
};

}  // namespace

std::string CompressionName(std::int16_t code) {
  for (const CompressionEntry& entry : kCompressionNames) {
    // Codes compare as signed 16-bit values, so only -32763 matches PACKBITS.
    if (entry.code == code) return std::string(entry.name);
  }
  return "UNKNOWN";
}

}  // namespace lumo
