// Grants: what a browser may see on port 443 after it showed a valid code, for a while.
// A grant names an image id or a file name and covers every stored file whose name
// begins with it (ASCII letter case aside), as a code for an id covers the files its
// list page lists. A list of grants is written as text for a cookie or an access token:
//   entry ("~" entry)*      entry = B64URL(name) "." expiry "." B64URL(MAC)
// expiry in seconds since 1970 (UTC), MAC = HMAC-SHA-256 under the installation's secret
// over the use ("grant" or "token"), the name and the expiry, so that a token is never a
// cookie's value and neither can be made without the secret. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::converter {

// A list holds at most this many grants, and its text at most kMaxGrantText bytes (a
// cookie with its name and attributes stays within 4 KB); the oldest go first.
inline constexpr std::size_t kMaxGrants = 20;
inline constexpr std::size_t kMaxGrantText = 3800;

struct Grant {
  std::string name;          // an image id or a file name
  std::int64_t expires = 0;  // seconds since 1970, UTC
  bool operator==(const Grant&) const = default;
};

enum class GrantUse { kCookie, kToken };

// The text of the grants, oldest first, each with its MAC under key.
std::string FormatGrants(const std::vector<Grant>& grants, std::string_view key, GrantUse use);

// The grants of text whose MAC holds under key and that have not expired at now, in
// their order; malformed, forged, expired and surplus entries (past kMaxGrants) are left
// out.
std::vector<Grant> ParseGrants(std::string_view text, std::string_view key, GrantUse use,
                               std::int64_t now);

// Whether a grant covers name: name begins with the grant's name, ASCII case aside.
bool GrantsCover(const std::vector<Grant>& grants, std::string_view name);

// grants with added as the newest: a grant of the same name (case aside) is replaced, and
// the oldest are dropped until at most kMaxGrants remain and their text fits
// kMaxGrantText (a name too long to fit alone leaves grants as they were).
std::vector<Grant> WithGrant(std::vector<Grant> grants, Grant added, std::string_view key);

}  // namespace lumo::converter
