// Names of the TIFF compression codes that the image library reports.
// A pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

// "NONE", "CCITT3", "FAXCCITT3", "FAXCCITT4", "LZW" or "PACKBITS" for the codes 1 to 5
// and -32763 (the TIFF code 32773 read as a signed 16-bit value); "UNKNOWN" for any
// other code.
std::string CompressionName(std::int16_t code);

}  // namespace lumo
