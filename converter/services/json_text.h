// JSON text for the image service's documents. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace lumo::converter {

// The text as a JSON string, quotes included: quotation marks, backslashes and control
// characters escaped, and every byte that is not part of well-formed UTF-8 (a file name
// may hold any bytes) replaced by U+FFFD, so that the document stays valid.
std::string JsonString(std::string_view text);

}  // namespace lumo::converter
