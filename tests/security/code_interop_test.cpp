// Checks our codes against an independent base64 implementation: Python's base64 module,
// run by the test over a batch of random plain texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "security/code_codec.h"
#include "security/codes.h"

namespace lumo {
namespace {

constexpr const char* kScript = R"(import base64, sys
for line in open(sys.argv[1]):
    plain = bytes.fromhex(line.strip())
    print(base64.b64encode(bytes(b ^ 0xA5 for b in plain)).decode())
)";

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : BytesOf(bytes)) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The plain text whose code writes the 6-bit values 0 to 63 in order, one per place: its
// bytes XORed with the key hold the values six bits at a time. Python writes it as the
// 64 characters of its base64 alphabet.
std::string ValueRamp() {
  std::string plain;
  for (std::uint32_t first = 0; first < 64; first += 4) {
    const std::uint32_t bits = first << 18 | (first + 1) << 12 | (first + 2) << 6 | (first + 3);
    for (int shift = 16; shift >= 0; shift -= 8) {
      plain += static_cast<char>(((bits >> shift) & 255) ^ kCodeKey);
    }
  }
  return plain;
}

// The lines Python printed for the plain texts; false when Python cannot be run.
bool RunPython(const std::vector<std::string>& plains, std::vector<std::string>& lines) {
  const std::string dir = testing::TempDir();
  const std::string script_path = dir + "/code_interop.py";
  const std::string input_path = dir + "/code_interop.txt";
  std::ofstream(script_path) << kScript;
  {
    std::ofstream input(input_path);
    for (const std::string& plain : plains) input << Hex(plain) << "\n";
  }
  const std::string command = "python3 '" + script_path + "' '" + input_path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  if (status != 0) return false;
  std::istringstream stream(output);
  lines.clear();
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines.size() == plains.size();
}

TEST(CodeInteropTest, CodesMatchPythonBase64) {
  std::mt19937 random(2024);
  std::vector<std::string> plains;
  for (std::size_t length = 1; length <= 90; ++length) {
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(random() & 255);
    plains.push_back(plain);
  }
  for (const char* id : {"12345", "123456", "1234567", "Scan_0001.tif", "a b&c=d"}) {
    plains.push_back(DecodeCodeText(MakeSecurityCode(id), kCodeKey));
  }
  // Every value character in its place in the alphabet.
  plains.push_back(ValueRamp());
  std::vector<std::string> expected;
  if (!RunPython(plains, expected)) GTEST_SKIP() << "python3 cannot be run here";

  for (std::size_t i = 0; i < plains.size(); ++i) {
    const std::string& plain = plains[i];
    SCOPED_TRACE("plain text " + Hex(plain));
    const std::string code = EncodeCodeText(plain, kCodeKey);
    ASSERT_EQ(code.size(), expected[i].size());
    // Equal wherever Python wrote a value character; Python's pads are our fillers.
    for (std::size_t j = 0; j < code.size(); ++j) {
      if (expected[i][j] == '=') {
        EXPECT_NE(std::find(kCodeFillers.begin(), kCodeFillers.end(), code[j]), kCodeFillers.end())
            << "place " << j;
      } else {
        EXPECT_EQ(code[j], expected[i][j]) << "place " << j;
      }
    }
    EXPECT_EQ(DecodeCodeText(expected[i], kCodeKey), plain);
  }
}

}  // namespace
}  // namespace lumo
