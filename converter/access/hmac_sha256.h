// HMAC-SHA-256 (RFC 2104) through GnuTLS, the library the host's TLS already uses, and a
// comparison of two MACs whose time does not depend on where they differ. Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumo::converter {

inline constexpr std::size_t kMacBytes = 32;

// The 32-byte MAC of data under key.
std::string HmacSha256(std::string_view key, std::string_view data);

// Whether a and b hold the same bytes, looking at every byte of both whatever they hold.
bool SameMac(std::string_view a, std::string_view b);

}  // namespace lumo::converter
