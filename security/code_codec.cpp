#include "security/code_codec.h"

#include <random>

namespace lumo {
namespace {

static_assert(kCodeAlphabet.size() == 65 && kCodeAlphabet[kCodePadIndex] == '=');
static_assert(kCodeDecodeTable['A'] == 0 && kCodeDecodeTable['/'] == 63 &&
              kCodeDecodeTable['='] == kCodePadIndex && kCodeDecodeTable['('] == kCodeForeign);

// Each thread draws from its own generator, seeded from the system's entropy source on
// its first draw, so no lock is taken; which filler comes out carries no meaning.
std::mt19937& FillerGenerator() {
  thread_local std::mt19937 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    return std::mt19937(seed);
  }();
  return generator;
}

// Writes the four characters of a group of 1 to 3 bytes at out.
void WriteCodeGroup(char* out, std::string_view group, std::uint8_t key) {
  std::uint32_t v = 0;
  for (char c : group) v = (v << 8) | (static_cast<unsigned char>(c) ^ key);
  v <<= 8 * (3 - group.size());
  out[0] = kCodeAlphabet[(v >> 18) & 63];
  out[1] = kCodeAlphabet[(v >> 12) & 63];
  out[2] = kCodeAlphabet[(v >> 6) & 63];
  out[3] = kCodeAlphabet[v & 63];
  // The fourth place is drawn first, then the third.
  if (group.size() < 3) out[3] = DrawCodeFiller();
  if (group.size() < 2) out[2] = DrawCodeFiller();
}

}  // namespace

char DrawCodeFiller() {
  std::uniform_int_distribution<std::size_t> pick(0, kCodeFillers.size() - 1);
  return kCodeFillers[pick(FillerGenerator())];
}

std::string EncodeCodeGroup(std::string_view group, std::uint8_t key) {
  group = group.substr(0, 3);
  if (group.empty()) return {};
  std::string out(4, '\0');
  WriteCodeGroup(out.data(), group, key);
  return out;
}

std::string EncodeCodeText(std::string_view text, std::uint8_t key) {
  std::string code((text.size() + 2) / 3 * 4, '\0');
  for (std::size_t i = 0; i < text.size(); i += 3) WriteCodeGroup(&code[i / 3 * 4], text.substr(i, 3), key);
  return code;
}

void RedrawCodeFillers(std::string& code, std::size_t text_size) {
  const std::size_t short_by = (3 - text_size % 3) % 3;  // empty places of the final group
  if (code.size() < 4 || short_by == 0) return;
  code[code.size() - 1] = DrawCodeFiller();
  if (short_by == 2) code[code.size() - 2] = DrawCodeFiller();
}

DecodedCodeGroup DecodeCodeGroup(std::string_view group, std::uint8_t key) {
  std::uint32_t v = 0;
  std::size_t first_pad = 0;  // 1-based place of the first pad; 0 while there is none
  for (std::size_t place = 1; place <= 4; ++place) {
    std::uint8_t value = kCodePadIndex;  // a missing place counts as "="
    if (place <= group.size()) {
      value = kCodeDecodeTable[static_cast<unsigned char>(group[place - 1])];
    }
    if (value == kCodeForeign) value = kCodePadIndex;
    if (value == kCodePadIndex) {
      if (first_pad == 0) first_pad = place;
    } else {
      v |= std::uint32_t{value} << (6 * (4 - place));
    }
  }
  DecodedCodeGroup decoded;
  decoded.bytes = {static_cast<char>(((v >> 16) & 255) ^ key),
                   static_cast<char>(((v >> 8) & 255) ^ key), static_cast<char>((v & 255) ^ key)};
  decoded.count = static_cast<std::uint8_t>(first_pad == 0 ? 3 : first_pad > 2 ? first_pad - 2 : 0);
  return decoded;
}

std::string DecodeCodeText(std::string_view code, std::uint8_t key) {
  std::string text;
  text.reserve((code.size() + 3) / 4 * 3);
  for (std::size_t i = 0; i < code.size(); i += 4) {
    const DecodedCodeGroup group = DecodeCodeGroup(code.substr(i, 4), key);
    text.append(group.bytes.data(), group.count);
  }
  return text;
}

}  // namespace lumo
