// The decode workers of a benchmark's installation folder: the worker program linked
// beside its pixconv.so, as when installed, and the settings line that says where the
// decodings run: LUMO_BENCH_DECODERS=in-process measures decodeworkers=0, anything else
// the default workers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::bench {

// Links the worker into dir; the line to add to its pixconv.inf.
inline std::string SetUpDecoders(const std::string& dir) {
  std::filesystem::create_symlink(LUMO_DECODER_PROGRAM, dir + "/pixconv-decoder");
  const char* decoders = std::getenv("LUMO_BENCH_DECODERS");
  return decoders && std::string_view(decoders) == "in-process" ? "decodeworkers=0\r\n" : "";
}

}  // namespace lumo::bench
