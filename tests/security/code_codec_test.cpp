/*
 * Tests the code codec. Text is XORed with a key and written as base64, three bytes to four
 * characters, except that the pad places of a short last group hold fillers drawn at random from
 * kCodeFillers. Decoding treats any character outside the 64 value characters as a pad. Each group
 * yields up to three bytes, one fewer than the value characters before its first pad.
 * ValueCharacters recovers the alphabet from EncodeCodeGroup with key 0, and WithPads turns a code
 * back into the padded form held by the reference vectors.
 */
#include "security/code_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace lumo {
namespace {

// Whether c is one of the filler characters.
bool IsFiller(char c) {
  return std::find(kCodeFillers.begin(), kCodeFillers.end(), c) != kCodeFillers.end();
}

// The code with its filler places written as "=": what standard base64 gives.
std::string WithPads(std::string code, std::size_t plain_size) {
  // The number of fillers in the last group. For example, 25 bytes leave remainder 1, giving (3 -
  // 1) % 3 = 2, and 21 bytes give (3 - 0) % 3 = 0.
  const std::size_t fillers = (3 - plain_size % 3) % 3;
  for (std::size_t i = 0; i < fillers; ++i) code[code.size() - 1 - i] = '=';
  return code;
}

// The character the encoder writes for each 6-bit value: the first one of the group of
// the three bytes whose first six bits hold the value (key 0 keeps the bytes as they are).
// Which character stands for which value is held to Python's base64 by code_interop_test.
std::array<char, 64> ValueCharacters() {
  std::array<char, 64> characters{};
  for (std::size_t value = 0; value < 64; ++value) {
    // value << 2 puts the six bits at the top of the first byte. The two zero bytes complete a
    // full group, so the first output character carries only the value.
    const std::string group = std::string(1, static_cast<char>(value << 2)) + std::string(2, '\0');
    characters[value] = EncodeCodeGroup(group, 0)[0];
  }
  return characters;
}

TEST(CodeCodecTest, ValueCharactersDecodeToTheirValueAndAnyOtherCountsAsAPad) {
  const std::array<char, 64> characters = ValueCharacters();
  // Sixty-four distinct characters show that the encoder writes each value differently.
  ASSERT_EQ(std::set<char>(characters.begin(), characters.end()).size(), 64u)
      << "two values written alike";
  for (std::size_t value = 0; value < 64; ++value) {
    SCOPED_TRACE("value " + std::to_string(value));
    // The value in all four places: 24 bits that repeat it four times.
    const DecodedCodeGroup group = DecodeCodeGroup(std::string(4, characters[value]), 0);
    // 0x41041 is 2^18 + 2^12 + 2^6 + 1, so value 5 gives 5 in each 6-bit field: 0x145145.
    const std::uint32_t bits = static_cast<std::uint32_t>(value * 0x41041);
    std::uint32_t decoded = 0;
    // The three decoded bytes are read big-endian into one 24-bit number.
    for (char byte : group.bytes) decoded = decoded << 8 | static_cast<unsigned char>(byte);
    EXPECT_EQ(group.count, 3);
    EXPECT_EQ(decoded, bits);
  }
  // Every 8-bit character in the third place: a value keeps the group's three bytes, a
  // pad leaves one.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // value is true when ch is one of the 64 value characters.
    const bool value = std::find(characters.begin(), characters.end(), ch) != characters.end();
    const std::string group = {characters[0], characters[0], ch, characters[0]};
    EXPECT_EQ(DecodeCodeGroup(group, 0).count, value ? 3 : 1) << "character " << c;
  }
}

TEST(CodeCodecTest, FillersAreTheFixedCharactersAndDecodeAsPads) {
  // The filler set and its order are pinned, and each filler in a group's third place must read as
  // a pad.
  const unsigned char expected[] = {0x28, 0x29, 0x2A, 0x26, 0x5D, 0x5B, 0x7B, 0x7D, 0x24,
                                    0x23, 0x40, 0x21, 0x3B, 0x3A, 0x3F, 0x3E, 0x2C, 0x3C,
                                    0x2E, 0x7E, 0x60, 0x5E, 0x2D, 0x5F, 0x5C, 0x7C, 0x3D};
  ASSERT_EQ(kCodeFillers.size(), std::size(expected));
  const std::array<char, 64> characters = ValueCharacters();
  for (std::size_t i = 0; i < kCodeFillers.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(kCodeFillers[i]), expected[i]) << "filler " << i;
    const std::string group = {characters[0], characters[0], kCodeFillers[i], characters[0]};
    // Two value characters, then a filler read as a pad, give one byte.
    EXPECT_EQ(DecodeCodeGroup(group, 0).count, 1) << "filler " << i;
  }
}

TEST(CodeCodecTest, GroupOfThreeBytesHasNoFiller) {
  // A full group of three bytes fills all four places with value characters, and key 0 gives plain
  // base64.
  EXPECT_EQ(EncodeCodeGroup("ABC", kCodeKey), "5Ofm");
  EXPECT_EQ(EncodeCodeGroup("Man", 0), "TWFu");
}

TEST(CodeCodecTest, ShortGroupsEndInFillers) {
  // Fillers are drawn at random, so the check repeats: the value characters stay fixed while the
  // fillers vary.
  for (int round = 0; round < 50; ++round) {
    const std::string two = EncodeCodeGroup("AB", kCodeKey);
    ASSERT_EQ(two.size(), 4u);
    // Two bytes fill three value places and one filler, and one byte fills two value places and
    // two fillers.
    EXPECT_EQ(two.substr(0, 3), "5Oc");
    EXPECT_TRUE(IsFiller(two[3])) << two;
    const std::string one = EncodeCodeGroup("A", kCodeKey);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one.substr(0, 2), "5A");
    EXPECT_TRUE(IsFiller(one[2]) && IsFiller(one[3])) << one;
  }
}

TEST(CodeCodecTest, EveryFillerIsDrawn) {
  std::set<char> seen;
  // Across 5000 draws over the 27 fillers, every filler must turn up at least once.
  for (int i = 0; i < 5000; ++i) {
    const char c = DrawCodeFiller();
    ASSERT_TRUE(IsFiller(c)) << static_cast<int>(c);
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), kCodeFillers.size());
}

// Computed with the base64 module of Python 3.11:
//   base64.b64encode(bytes(b ^ 0xA5 for b in plain))
struct Vector {
  // A plain text and its standard base64 with pads, taken after the XOR above.
  std::string plain;
  std::string base64;
};

std::vector<Vector> ReferenceVectors() {
  std::string all_bytes;
  // all_bytes is each byte value once, 256 bytes, so its last group holds one byte. The identifier
  // texts leave remainders 0, 1, 2 and 1.
  for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
  return {
      {"<12345>20240131235959", "mZSXlpGQm5eVl5GVlJaUl5aQnJCc"},
      {"<123456>20240131235959", "mZSXlpGQk5uXlZeRlZSWlJeWkJyQnA=="},
      {"<1234567>20240131235959", "mZSXlpGQk5Kbl5WXkZWUlpSXlpCckJw="},
      {"<ImageId12>20251207140359", "mezIxMLA7MGUl5uXlZeQlJeVkpSRlZaQnA=="},
      {"A", "5A=="},
      {"AB", "5Oc="},
      {"ABC", "5Ofm"},
      {all_bytes,
       "paSnpqGgo6KtrK+uqairqrW0t7axsLOyvby/vrm4u7qFhIeGgYCDgo2Mj46JiIuKlZSXlpGQk5KdnJ+emZib"
       "muXk5+bh4OPi7ezv7uno6+r19Pf28fDz8v38//75+Pv6xcTHxsHAw8LNzM/OycjLytXU19bR0NPS3dzf3tnY"
       "29olJCcmISAjIi0sLy4pKCsqNTQ3NjEwMzI9PD8+OTg7OgUEBwYBAAMCDQwPDgkICwoVFBcWERATEh0cHx4Z"
       "GBsaZWRnZmFgY2JtbG9uaWhranV0d3ZxcHNyfXx/fnl4e3pFREdGQUBDQk1MT05JSEtKVVRXVlFQU1JdXF9e"
       "WVhbWg=="},
  };
}

TEST(CodeCodecTest, CodesAreBase64WithFillersForPads) {
  for (const Vector& v : ReferenceVectors()) {
    SCOPED_TRACE(v.base64);
    const std::string code = EncodeCodeText(v.plain, kCodeKey);
    // Turning the code's fillers back into pads must give Python's text exactly.
    EXPECT_EQ(WithPads(code, v.plain.size()), v.base64);
    EXPECT_EQ(DecodeCodeText(code, kCodeKey), v.plain);
    // The decoder reads "=" pads as it reads fillers, so the padded form decodes too.
    EXPECT_EQ(DecodeCodeText(v.base64, kCodeKey), v.plain);
  }
}

TEST(CodeCodecTest, RoundTripForEveryLength) {
  // A fixed seed keeps the random texts the same on every run.
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 64; ++length) {
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(random() & 255);
    const std::string code = EncodeCodeText(plain, kCodeKey);
    // Four characters per started group of three: length 4 gives (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(code.size(), (length + 2) / 3 * 4) << length;
    EXPECT_EQ(DecodeCodeText(code, kCodeKey), plain) << length;
  }
}

TEST(CodeCodecTest, RedrawnFillersLeaveEverythingElse) {
  for (const Vector& v : ReferenceVectors()) {
    SCOPED_TRACE(v.base64);
    const std::string code = EncodeCodeText(v.plain, kCodeKey);
    // This is a long so that end() minus fillers is plain iterator arithmetic.
    const long fillers = static_cast<long>((3 - v.plain.size() % 3) % 3);
    std::set<std::string> drawn;
    for (int i = 0; i < 200; ++i) {
      std::string again = code;
      // The plain size tells RedrawCodeFillers how many trailing places are fillers, and every
      // other place must stay as it was.
      RedrawCodeFillers(again, v.plain.size());
      ASSERT_EQ(WithPads(again, v.plain.size()), v.base64);
      ASSERT_TRUE(std::all_of(again.end() - fillers, again.end(), IsFiller)) << again;
      drawn.insert(again);
    }
    // Without fillers there is nothing to draw; with them, 200 draws give many codes.
    EXPECT_EQ(drawn.size() > 1, fillers > 0);
  }
}

TEST(CodeCodecTest, PadAndEveryFillerDecodeAlike) {
  const std::string plain = "<123456789>20240131235959";  // 25 bytes: last group of one byte
  const std::string code = EncodeCodeText(plain, kCodeKey);
  // The code without its two fillers, since 25 bytes end in a one-byte group of two value
  // characters.
  const std::string body = code.substr(0, code.size() - 2);
  EXPECT_EQ(DecodeCodeText(body + "==", kCodeKey), plain);
  // All 27 × 27 filler pairs in the last two places decode to the same text.
  for (char a : kCodeFillers) {
    for (char b : kCodeFillers) {
      ASSERT_EQ(DecodeCodeText(body + a + b, kCodeKey), plain) << a << b;
    }
  }
  // A value character behind the first pad only touches bytes beyond the count.
  EXPECT_EQ(DecodeCodeText(body + "=Z", kCodeKey), plain);
}

struct GroupCase {
  std::string group;
  int count;
};

TEST(CodeCodecTest, GroupCountFollowsTheFirstPad) {
  // count is one less than the value characters before the first pad, at most three: "TWF=" has
  // three and gives 2, "T===" has one and gives 0, and a leading pad gives 0. Short groups count
  // the same way, and a space or a high byte is a pad.
  const GroupCase cases[] = {
      {"TWFu", 3}, {"TWF=", 2}, {"TW==", 1}, {"TW=u", 1}, {"T===", 0}, {"====", 0},
      {"=WFu", 0}, {"(WFu", 0}, {"TWF(", 2}, {"TW~(", 1}, {"TW\x80u", 1}, {"T\xff" "Fu", 0},
      {"TWF", 2},  {"TW", 1},   {"T", 0},    {"", 0},     {"T=", 0},    {"TW F", 1},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE("group \"" + c.group + "\"");
    const DecodedCodeGroup decoded = DecodeCodeGroup(c.group, 0);
    EXPECT_EQ(decoded.count, c.count);
    // In every case here the kept bytes are the first count bytes of "Man": a pad cuts the group
    // without changing the bytes before it.
    EXPECT_EQ(std::string(decoded.bytes.data(), decoded.count), std::string("Man", static_cast<std::size_t>(c.count)));
  }
}

TEST(CodeCodecTest, ShortFinalGroupGivesOneByteLessThanItsCharacters) {
  // The 32-character code ends in three value characters and one filler.
  const std::string plain = "<1234567>20240131235959";  // 23 bytes: last group of two
  const std::string code = EncodeCodeText(plain, kCodeKey);
  // Dropping the filler changes nothing. Dropping one value character more leaves two, which give
  // one byte. One value character left gives none, as does an empty group.
  EXPECT_EQ(DecodeCodeText(code.substr(0, code.size() - 1), kCodeKey), plain);
  EXPECT_EQ(DecodeCodeText(code.substr(0, code.size() - 2), kCodeKey), plain.substr(0, 22));
  EXPECT_EQ(DecodeCodeText(code.substr(0, code.size() - 3), kCodeKey), plain.substr(0, 21));
  EXPECT_EQ(DecodeCodeText(code.substr(0, code.size() - 4), kCodeKey), plain.substr(0, 21));
}

TEST(CodeCodecTest, PadInsideAnEarlierGroupShortensThatGroupOnly) {
  // "TW==" carries "M", "TWFu" carries "Man".
  EXPECT_EQ(DecodeCodeText("TW==TWFu", 0), "MMan");
  // Bytes outside the value characters act as pads, just like "=".
  EXPECT_EQ(DecodeCodeText("TW\x01\x02TWFu", 0), "MMan");
  // A group of pads adds no bytes, and the next group decodes on its own.
  EXPECT_EQ(DecodeCodeText("====TWFu", 0), "Man");
}

TEST(CodeCodecTest, EmptyCodeGivesEmptyText) {
  // Empty input gives empty output in both directions.
  EXPECT_EQ(DecodeCodeText("", kCodeKey), "");
  EXPECT_EQ(EncodeCodeText("", kCodeKey), "");
}

}  // namespace
}  // namespace lumo
