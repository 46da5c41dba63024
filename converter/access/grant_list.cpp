/*
 * Turns grant lists into signed text and back. Each grant becomes its base64url name, decimal
 * expiry and base64url HMAC joined by dots, and entries are joined by '~'. ParseGrants splits on
 * '~', checks each entry's MAC under the key and use, and keeps those that have not expired.
 * WithGrant keeps a list within the count and byte caps by dropping from the oldest end, measuring
 * each entry as cookie text.
 */
#include "converter/access/grant_list.h"

#include <algorithm>
#include <optional>

#include "common/ascii.h"
#include "converter/access/hmac_sha256.h"

namespace lumo::converter {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64 with the URL alphabet and no padding (RFC 4648, section 5).
std::string Base64Url(std::string_view bytes) {
  std::string text;
  // Four characters for each three bytes, rounded up: 5 bytes give (20 + 2) / 3 = 7 characters.
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char c : BytesOf(bytes)) {
    bits = (bits << 8) | c;
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 63];
    }
  }
  // Leftover bits are padded with zeros on the right. One byte 0xFF emits index 63 and leaves 2
  // bits, so the last index is (0xFF << 4) & 63 = 48.
  if (held > 0) text += kAlphabet[(bits << (6 - held)) & 63];
  return text;
}

int Base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> FromBase64Url(std::string_view text) {
  // A length of 1 mod 4 leaves 6 bits, too few for any byte. Leftovers of 2 or 4 bits at the end
  // are dropped.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = Base64UrlValue(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

std::optional<std::int64_t> ParseSeconds(std::string_view text) {
  // At most 12 digits keeps the value below 10^12, well within int64. No sign or blank is
  // accepted.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Mac(const Grant& grant, std::string_view key, GrantUse use) {
  // The expiry is signed as its decimal text from to_string, the same text Entry writes, so a
  // parsed entry rebuilds the same MAC input.
  const std::string data = std::string(use == GrantUse::kCookie ? "grant" : "token") + "\n" +
                           grant.name + "\n" + std::to_string(grant.expires);
  return HmacSha256(key, data);
}

std::string Entry(const Grant& grant, std::string_view key, GrantUse use) {
  return Base64Url(grant.name) + "." + std::to_string(grant.expires) + "." +
         Base64Url(Mac(grant, key, use));
}

std::optional<Grant> ParseEntry(std::string_view entry, std::string_view key, GrantUse use) {
  const size_t first = entry.find('.');
  // With no first dot, second stays npos and the entry is rejected on the next line.
  const size_t second = first == std::string_view::npos ? first : entry.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = FromBase64Url(entry.substr(0, first));
  std::optional<std::int64_t> expires = ParseSeconds(entry.substr(first + 1, second - first - 1));
  std::optional<std::string> mac = FromBase64Url(entry.substr(second + 1));
  // An empty name is refused: through the prefix match in GrantsCover it would cover every name.
  if (!name || name->empty() || !expires || !mac) return std::nullopt;
  Grant grant{std::move(*name), *expires};
  // The MAC is recomputed from the decoded name and the parsed expiry. SameMac's length check also
  // rejects a decoded MAC that is not 32 bytes.
  if (!SameMac(*mac, Mac(grant, key, use))) return std::nullopt;
  return grant;
}

}  // namespace

std::string FormatGrants(const std::vector<Grant>& grants, std::string_view key, GrantUse use) {
  std::string text;
  for (const Grant& grant : grants) {
    if (!text.empty()) text += '~';
    text += Entry(grant, key, use);
  }
  return text;
}

std::vector<Grant> ParseGrants(std::string_view text, std::string_view key, GrantUse use,
                               std::int64_t now) {
  std::vector<Grant> grants;
  size_t start = 0, looked_at = 0;
  // Because start may equal size, an empty text or a trailing '~' yields one empty entry, which
  // fails to parse. looked_at counts every entry, valid or not, so at most kMaxGrants entries are
  // examined.
  while (start <= text.size() && looked_at < kMaxGrants) {
    // Past the last '~', find returns npos, which is clamped to the end of the text.
    const size_t end = std::min(text.find('~', start), text.size());
    ++looked_at;
    std::optional<Grant> grant = ParseEntry(text.substr(start, end - start), key, use);
    if (grant && grant->expires > now) grants.push_back(std::move(*grant));
    start = end + 1;
  }
  return grants;
}

bool GrantsCover(const std::vector<Grant>& grants, std::string_view name) {
  return std::any_of(grants.begin(), grants.end(), [name](const Grant& grant) {
    return StartsWithIgnoreAsciiCase(name, grant.name);
  });
}

std::vector<Grant> WithGrant(std::vector<Grant> grants, Grant added, std::string_view key) {
  // own measures the entry alone, with no separator. If even that does not fit, the list is
  // returned untouched.
  const std::size_t own = Entry(added, key, GrantUse::kCookie).size();
  if (own > kMaxGrantText) return grants;
  std::erase_if(grants, [&added](const Grant& grant) {
    return EqualsIgnoreAsciiCase(grant.name, added.name);
  });
  grants.push_back(std::move(added));
  std::size_t total = 0, kept = 0;
  // Walks from the newest back, counting one '~' for each entry after the first, until 20 entries
  // or 3800 bytes would be passed. With 200-byte entries 18 are kept, since 18*200+17 = 3617 fits
  // and 19 would need 3818.
  for (auto grant = grants.rbegin(); grant != grants.rend() && kept < kMaxGrants; ++grant) {
    const std::size_t size = Entry(*grant, key, GrantUse::kCookie).size() + (kept > 0 ? 1 : 0);
    if (total + size > kMaxGrantText) break;
    total += size;
    ++kept;
  }
  // Erases everything older than the kept newest tail, so the list stays ordered oldest first.
  grants.erase(grants.begin(), grants.end() - static_cast<std::ptrdiff_t>(kept));
  return grants;
}

}  // namespace lumo::converter
