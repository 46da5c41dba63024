// Making and validating a security code for a 12-character identifier.
#include <benchmark/benchmark.h>

#include <string>

#include "security/codes.h"

namespace {

// The identifier string is built once at namespace scope, so no iteration pays for constructing
// it.
const std::string kIdentifier = "Scan0001.tif";

void BM_MakeSecurityCode(benchmark::State& state) {
  // DoNotOptimize keeps each result alive, so the call cannot be dropped from the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(lumo::MakeSecurityCode(kIdentifier));
}
BENCHMARK(BM_MakeSecurityCode);

void BM_ValidateSecurityCode(benchmark::State& state) {
  // The code is made once before the loop, so each iteration times only its validation.
  const std::string code = lumo::MakeSecurityCode(kIdentifier);
  for (auto _ : state) benchmark::DoNotOptimize(lumo::ValidateSecurityCode(code, kIdentifier));
}
BENCHMARK(BM_ValidateSecurityCode);

}  // namespace
