// The standard reason phrases of the HTTP status codes (RFC 9110).
#pragma once

#include <string_view>

namespace lumo {

// The phrase for code, for instance "OK" for 200; empty for a code HTTP does not define.
std::string_view ReasonPhrase(int code);

}  // namespace lumo
