#include "converter/access/request_access.h"

#include <algorithm>

#include "common/ascii.h"
#include "converter/access/grant_secret.h"
#include "converter/access/hmac_sha256.h"
#include "security/codes.h"
#include "util/clock.h"

namespace lumo::converter {
namespace {

struct CookiePair {
  std::string_view name, value;
};

// The cookies of the Cookie header whose names begin with prefix ("a=1; b=2"; the host
// joins several Cookie headers with ", ", and no cookie value holds a comma).
std::vector<CookiePair> CookiesNamed(std::string_view header, std::string_view prefix) {
  std::vector<CookiePair> cookies;
  while (!header.empty()) {
    const size_t semicolon = header.find_first_of(";,");
    const std::string_view pair = TrimBlanks(header.substr(0, semicolon));
    const size_t equals = pair.find('=');
    const std::string_view name = TrimBlanks(pair.substr(0, equals));
    if (equals != std::string_view::npos && name.starts_with(prefix)) {
      std::string_view value = TrimBlanks(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      cookies.push_back({name, value});
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return cookies;
}

// The token of "Bearer TOKEN" (the scheme in any letter case); empty otherwise.
std::string_view BearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!StartsWithIgnoreAsciiCase(header, kScheme)) return {};
  return TrimBlanks(header.substr(kScheme.size()));
}

}  // namespace

RequestAccess::RequestAccess(AccessContext context) : context_(std::move(context)) {
  if (context_.port != 443 || context_.grant_lifetime <= 0) return;
  key_ = *CurrentGrantSecret();
  if (key_.empty()) return;
  now_ = WallClockNs() / 1'000'000'000;
  for (const CookiePair& cookie : CookiesNamed(context_.cookie, kGrantCookie)) {
    cookie_names_.emplace_back(cookie.name);
    for (Grant& grant : ParseGrants(cookie.value, key_, GrantUse::kCookie, now_)) {
      cookie_grants_.push_back({std::string(cookie.name), std::move(grant)});
    }
  }
  if (std::string_view token = BearerToken(context_.authorization); !token.empty()) {
    token_grants_ = ParseGrants(token, key_, GrantUse::kToken, now_);
  }
}

Access RequestAccess::Check(std::string_view name, std::string_view code) {
  if (!CodesApply()) return Access::kOpen;
  if (Granted(name)) return Access::kGranted;
  if (!ValidateSecurityCode(code, name)) return Access::kRefused;
  Grant grant{std::string(name), now_ + context_.grant_lifetime};
  // A name too long for a cookie makes no grant; the code alone lets this request in.
  if (!key_.empty() && FormatGrants({grant}, key_, GrantUse::kCookie).size() <= kMaxGrantText) {
    made_.push_back(std::move(grant));
  }
  return Access::kCoded;
}

bool RequestAccess::Granted(std::string_view name) const {
  const bool by_cookie = std::any_of(cookie_grants_.begin(), cookie_grants_.end(),
                                     [name](const CookieGrant& held) {
                                       return GrantsCover({held.grant}, name);
                                     });
  return by_cookie || GrantsCover(token_grants_, name) || GrantsCover(made_, name);
}

// "lumogrant_" and 16 hex digits of a MAC of the name, letter case aside: one cookie a
// name, the same for every request that grants it.
std::string RequestAccess::CookieName(const Grant& grant) const {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string mac = HmacSha256(key_, "cookie\n" + LowerAscii(grant.name));
  std::string name(kGrantCookie);
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = static_cast<unsigned char>(mac[i]);
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

std::string RequestAccess::CookieAttributes() const {
  const std::string path = context_.mount.empty() ? "/" : context_.mount;
  return "; Path=" + path + "; HttpOnly; Secure; SameSite=Lax";
}

std::vector<std::string> RequestAccess::SetCookies() const {
  std::vector<std::string> headers;
  if (made_.empty()) return headers;
  std::vector<std::string> kept;  // cookie names of the grants made, newest
  for (const Grant& grant : made_) {
    kept.push_back(CookieName(grant));
    headers.push_back(kept.back() + "=" + FormatGrants({grant}, key_, GrantUse::kCookie) +
                      CookieAttributes() + "; Max-Age=" + std::to_string(grant.expires - now_));
  }
  // The request's own grants, newest first, until kMaxGrants are held; the rest go.
  std::vector<CookieGrant> held = cookie_grants_;
  std::sort(held.begin(), held.end(), [](const CookieGrant& a, const CookieGrant& b) {
    return a.grant.expires > b.grant.expires;
  });
  for (const CookieGrant& cookie : held) {
    if (std::find(kept.begin(), kept.end(), cookie.cookie) != kept.end()) continue;
    if (kept.size() < kMaxGrants) {
      kept.push_back(cookie.cookie);
    } else {
      headers.push_back(cookie.cookie + "=" + CookieAttributes() + "; Max-Age=0");
    }
  }
  return headers;
}

std::vector<std::string> RequestAccess::ClearCookies() const {
  std::vector<std::string> headers;
  for (const std::string& name : cookie_names_) {
    headers.push_back(name + "=" + CookieAttributes() + "; Max-Age=0");
  }
  return headers;
}

std::optional<std::pair<std::string, std::int64_t>> RequestAccess::AccessToken() const {
  std::vector<Grant> grants;
  for (const CookieGrant& held : cookie_grants_) {
    grants = WithGrant(std::move(grants), held.grant, key_);
  }
  if (grants.empty()) return std::nullopt;
  std::int64_t first = grants.front().expires;
  for (const Grant& grant : grants) first = std::min(first, grant.expires);
  return std::pair(FormatGrants(grants, key_, GrantUse::kToken), first - now_);
}

}  // namespace lumo::converter
