// The codec of security codes: a text's bytes, each XORed with a one-byte key, written
// in the base64 alphabet in groups of four characters, where the places of a short final
// group that carry no data hold randomly drawn filler characters instead of "=".
// Every function here is safe from any thread: the decode table is a constant and the
// fillers come from a generator per thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// The 64 value characters (indexes 0 to 63, the standard base64 order) and then the pad
// character "=" at index 64.
inline constexpr std::string_view kCodeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
inline constexpr std::uint8_t kCodePadIndex = 64;

// The characters a short final group carries in its empty places, in their fixed order;
// none is a value character, the last is "=" itself.
inline constexpr std::array<char, 27> kCodeFillers = {
    '(', ')', '*', '&', ']', '[', '{', '}', '$', '#', '@', '!', ';', ':',
    '?', '>', ',', '<', '.', '~', '`', '^', '-', '_', '\\', '|', '='};

// The key that makes and reads every security code.
inline constexpr std::uint8_t kCodeKey = 0xA5;

// The decode table: for each 8-bit character its alphabet index (0 to 64), or
// kCodeForeign for a character outside the alphabet.
inline constexpr std::uint8_t kCodeForeign = 99;
using CodeDecodeTable = std::array<std::uint8_t, 256>;

// Fills a decode table from the alphabet. It runs once, at compile time, for the table
// the decoder reads (kCodeDecodeTable); nothing writes that table afterwards.
constexpr CodeDecodeTable BuildCodeDecodeTable() {
  CodeDecodeTable table{};
  table.fill(kCodeForeign);
  for (std::size_t i = 0; i < kCodeAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kCodeAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

inline constexpr CodeDecodeTable kCodeDecodeTable = BuildCodeDecodeTable();

// One group decoded: only the first `count` (0 to 3) bytes belong to the plain text.
struct DecodedCodeGroup {
  std::uint8_t count = 0;
  std::array<char, 3> bytes{};
};

// Four code characters for 1 to 3 bytes of plain text. One byte leaves the last two
// places to fillers, two bytes the last place. Only the first three bytes of a longer
// group are read; an empty group gives an empty text.
std::string EncodeCodeGroup(std::string_view group, std::uint8_t key);

// The code of a text: one group of four characters per three bytes, the last group
// carrying what remains. An empty text gives an empty code.
std::string EncodeCodeText(std::string_view text, std::uint8_t key);

// Draws the fillers of a code of a text of text_size bytes anew, as EncodeCodeText
// draws them: the code becomes what EncodeCodeText may write for the same text.
void RedrawCodeFillers(std::string& code, std::size_t text_size);

// Decodes up to four characters. A character outside the alphabet counts as "=", and so
// does every place missing from a group shorter than four. The count is 3 without a pad;
// with the first pad at 1-based place p it is p - 2, and none for p = 1 or 2. Never
// reads past the group, never fails.
DecodedCodeGroup DecodeCodeGroup(std::string_view group, std::uint8_t key);

// The plain text of a code: each group of four characters (the last one possibly
// shorter) decoded by itself and its counted bytes appended. Never fails.
std::string DecodeCodeText(std::string_view code, std::uint8_t key);

// A filler character drawn uniformly from kCodeFillers by this thread's generator.
char DrawCodeFiller();

}  // namespace lumo
