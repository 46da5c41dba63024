// Grants as text: what a cookie or token holds, what is refused, what is kept when the
// list grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/access/grant_list.h"
#include "converter/access/hmac_sha256.h"

namespace lumo::converter {
namespace {

const std::string kKey(32, 'k');
constexpr std::int64_t kNow = 1'800'000'000;

TEST(HmacSha256, MatchesTheRfc4231Vectors) {
  auto hex = [](const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      text += "0123456789abcdef"[byte >> 4];
      text += "0123456789abcdef"[byte & 15];
    }
    return text;
  };
  EXPECT_EQ(hex(HmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(SameMac("abc", "abc"));
  EXPECT_FALSE(SameMac("abc", "abd"));
  EXPECT_FALSE(SameMac("abc", "ab"));
}

TEST(GrantList, ReadsBackOnlyWhatTheKeySignedForThatUseAndHasNotExpired) {
  const std::vector<Grant> grants = {{"10001", kNow + 60}, {"20002_a.tif", kNow + 1}};
  const std::string cookie = FormatGrants(grants, kKey, GrantUse::kCookie);
  EXPECT_EQ(ParseGrants(cookie, kKey, GrantUse::kCookie, kNow), grants);
  EXPECT_EQ(ParseGrants(cookie, kKey, GrantUse::kCookie, kNow + 1),
            std::vector<Grant>({grants[0]}));
  EXPECT_TRUE(ParseGrants(cookie, std::string(32, 'x'), GrantUse::kCookie, kNow).empty());
  // A token is not a cookie, nor the other way round.
  EXPECT_TRUE(ParseGrants(cookie, kKey, GrantUse::kToken, kNow).empty());
  const std::string token = FormatGrants(grants, kKey, GrantUse::kToken);
  EXPECT_NE(token, cookie);
  EXPECT_EQ(ParseGrants(token, kKey, GrantUse::kToken, kNow), grants);

  // One entry changed: its name, its expiry, its MAC; or a malformed one.
  const std::string first = cookie.substr(0, cookie.find('~'));
  const std::string name = first.substr(0, first.find('.'));
  const std::string rest = first.substr(first.find('.'));
  for (const std::string& forged :
       {"MTAwMDI" + rest, name + "." + std::to_string(kNow + 999) + first.substr(first.rfind('.')),
        first.substr(0, first.size() - 2) + "AA", std::string("garbage"), std::string("a.b.c"),
        std::string(""), name + ".." + rest, first + "!"}) {
    EXPECT_TRUE(ParseGrants(forged, kKey, GrantUse::kCookie, kNow).empty()) << forged;
    // The valid entries beside a bad one are kept.
    EXPECT_EQ(ParseGrants(forged + "~" + cookie, kKey, GrantUse::kCookie, kNow).size(), 2u) << forged;
  }
}

TEST(GrantList, AGrantCoversTheNamesThatBeginWithItAsciiCaseAside) {
  const std::vector<Grant> grants = {{"10001", kNow + 60}, {"abc.TIF", kNow + 60}};
  for (const char* name : {"10001", "10001.tif", "10001_b.PNG", "ABC.tif", "abc.tif.old"}) {
    EXPECT_TRUE(GrantsCover(grants, name)) << name;
  }
  for (const char* name : {"1000", "10002.tif", "x10001.tif", "ab.tif", ""}) {
    EXPECT_FALSE(GrantsCover(grants, name)) << name;
  }
}

TEST(GrantList, KeepsTheNewestTwentyWithinTheCookiesSize) {
  std::vector<Grant> grants;
  for (int i = 0; i < 25; ++i) grants = WithGrant(grants, {"id" + std::to_string(i), kNow + i}, kKey);
  ASSERT_EQ(grants.size(), kMaxGrants);
  EXPECT_EQ(grants.front().name, "id5");
  EXPECT_EQ(grants.back().name, "id24");
  // The same name again (any case) replaces its grant and becomes the newest.
  grants = WithGrant(grants, {"ID5", kNow + 100}, kKey);
  EXPECT_EQ(grants.size(), kMaxGrants);
  EXPECT_EQ(grants.back(), (Grant{"ID5", kNow + 100}));
  EXPECT_EQ(grants.front().name, "id6");

  // Long names: the oldest go until the text fits.
  std::vector<Grant> long_ones;
  for (int i = 0; i < 20; ++i) {
    long_ones = WithGrant(long_ones, {std::string(400, 'a' + static_cast<char>(i)), kNow + 60}, kKey);
    EXPECT_LE(FormatGrants(long_ones, kKey, GrantUse::kCookie).size(), kMaxGrantText);
  }
  EXPECT_LT(long_ones.size(), 20u);
  EXPECT_EQ(long_ones.back().name, std::string(400, 'a' + 19));
  // A name too long for any cookie changes nothing.
  EXPECT_EQ(WithGrant(long_ones, {std::string(4000, 'z'), kNow + 60}, kKey), long_ones);
  // At most kMaxGrants entries of a text are read.
  std::vector<Grant> many;
  for (int i = 0; i < 30; ++i) many.push_back({"n" + std::to_string(i), kNow + 60});
  EXPECT_EQ(ParseGrants(FormatGrants(many, kKey, GrantUse::kCookie), kKey, GrantUse::kCookie, kNow).size(),
            kMaxGrants);
}

}  // namespace
}  // namespace lumo::converter
