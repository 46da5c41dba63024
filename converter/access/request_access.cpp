#include "converter/access/request_access.h"

#include <algorithm>

#include "common/ascii.h"
#include "converter/access/grant_secret.h"
#include "security/codes.h"
#include "util/clock.h"

namespace lumo::converter {
namespace {

// The values of every cookie of the Cookie header with the given name ("a=1; b=2"; the
// host joins several Cookie headers with ", ", and no cookie value holds a comma).
std::vector<std::string_view> CookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  while (!header.empty()) {
    const size_t semicolon = header.find_first_of(";,");
    const std::string_view pair = TrimBlanks(header.substr(0, semicolon));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && TrimBlanks(pair.substr(0, equals)) == name) {
      std::string_view value = TrimBlanks(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      values.push_back(value);
    }
    if (semicolon == std::string_view::npos) break;
    header.remove_prefix(semicolon + 1);
  }
  return values;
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
  for (std::string_view value : CookieValues(context_.cookie, kGrantCookie)) {
    for (Grant& grant : ParseGrants(value, key_, GrantUse::kCookie, now_)) {
      cookie_grants_ = WithGrant(std::move(cookie_grants_), std::move(grant), key_);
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
  if (!key_.empty()) made_.push_back(Grant{std::string(name), now_ + context_.grant_lifetime});
  return Access::kCoded;
}

bool RequestAccess::Granted(std::string_view name) const {
  return GrantsCover(cookie_grants_, name) || GrantsCover(token_grants_, name) ||
         GrantsCover(made_, name);
}

std::string RequestAccess::CookieAttributes() const {
  const std::string path = context_.mount.empty() ? "/" : context_.mount;
  return "; Path=" + path + "; HttpOnly; Secure; SameSite=Lax";
}

std::optional<std::string> RequestAccess::SetCookie() const {
  if (made_.empty()) return std::nullopt;
  std::vector<Grant> grants = cookie_grants_;
  for (const Grant& grant : made_) grants = WithGrant(std::move(grants), grant, key_);
  std::int64_t last = now_;
  for (const Grant& grant : grants) last = std::max(last, grant.expires);
  return std::string(kGrantCookie) + "=" + FormatGrants(grants, key_, GrantUse::kCookie) +
         CookieAttributes() + "; Max-Age=" + std::to_string(last - now_);
}

std::string RequestAccess::ClearCookie() const {
  return std::string(kGrantCookie) + "=" + CookieAttributes() + "; Max-Age=0";
}

std::optional<std::pair<std::string, std::int64_t>> RequestAccess::AccessToken() const {
  if (cookie_grants_.empty()) return std::nullopt;
  std::int64_t first = cookie_grants_.front().expires;
  for (const Grant& grant : cookie_grants_) first = std::min(first, grant.expires);
  return std::pair(FormatGrants(cookie_grants_, key_, GrantUse::kToken), first - now_);
}

}  // namespace lumo::converter
