// Who may see what, for one request. On port 443 a stored file (or an image id's
// manifest) is served to a request that carries a valid security code for its name, or a
// valid grant that covers it (converter/access/grant_list.h): a grant cookie, or an
// access token in an "Authorization: Bearer" header. A code that validates while no grant
// covers its name makes a grant (grantlifetime seconds), which SetCookies() sends back; a
// valid grant wins over a code, expired or not, so that the codes of an old list page do
// not matter while it holds. Each grant is a cookie of its own, "lumogrant_" and a tag of
// its name, so that answers made side by side (a list page's pictures) never overwrite
// each other's grants; beyond kMaxGrants the oldest are removed. On other ports every
// request may see everything, and no grant is made or read. One object a request, used
// from its thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/access/grant_list.h"

namespace lumo::converter {

// The names of the grant cookies begin with this.
inline constexpr std::string_view kGrantCookie = "lumogrant_";

// What a request brings that decides its access.
struct AccessContext {
  int port = 0;               // 443: codes or grants are needed
  std::string cookie;         // the Cookie header
  std::string authorization;  // the Authorization header
  std::string mount;          // the converter's mount the request came through: the cookie's Path
  std::int64_t grant_lifetime = 0;  // seconds; 0: no grants
};

enum class Access {
  kOpen,     // not port 443: no code is looked at
  kGranted,  // a grant covers the name
  kCoded,    // the code is valid for the name (and a grant was made for it)
  kRefused,  // neither; the activity log has the code's line
};

class RequestAccess {
 public:
  // Open to everything (not port 443).
  RequestAccess() = default;
  // Reads the grants of the cookie and the token with the key in force.
  explicit RequestAccess(AccessContext context);

  // The access to name (a file's name without its folder, or an image id) for a request
  // that carries code (possibly empty).
  Access Check(std::string_view name, std::string_view code);

  // Whether a grant of the request covers name; no code is looked at.
  bool Granted(std::string_view name) const;

  bool CodesApply() const { return context_.port == 443; }

  // The Set-Cookie header values for the grants made by this request, and those that
  // remove the oldest of the request's grants beyond kMaxGrants; none when no grant was
  // made.
  std::vector<std::string> SetCookies() const;

  // The Set-Cookie header values that remove every grant cookie the request carried.
  std::vector<std::string> ClearCookies() const;

  // An access token for the newest of the cookies' grants (kMaxGrants within
  // kMaxGrantText) and the seconds until its first grant expires; nothing without grants.
  std::optional<std::pair<std::string, std::int64_t>> AccessToken() const;

 private:
  struct CookieGrant {
    std::string cookie;  // the cookie's name
    Grant grant;
  };

  std::string CookieName(const Grant& grant) const;
  std::string CookieAttributes() const;

  AccessContext context_;
  std::string key_;                         // empty: grants off
  std::int64_t now_ = 0;                    // seconds since 1970
  std::vector<CookieGrant> cookie_grants_;  // valid grants of the cookies
  std::vector<std::string> cookie_names_;   // every grant cookie's name the request carried
  std::vector<Grant> token_grants_;         // valid grants of a bearer token
  std::vector<Grant> made_;                 // made by this request
};

}  // namespace lumo::converter
