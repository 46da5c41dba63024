// URL escaping of the texts the viewer puts into links. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace lumo::viewer {

// Every byte outside 48-90 and 97-122 (digits, ":;<=>?@", capitals, small letters)
// written as "%" and two capital hexadecimal digits: "\" gives "%5C", "." "%2E".
std::string EscapeUrlText(std::string_view text);

}  // namespace lumo::viewer
