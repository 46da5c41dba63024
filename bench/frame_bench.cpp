// Query field splitting and decoding, and a value-by-name lookup.
#include <benchmark/benchmark.h>

#include "frame/field_list.h"

namespace lumo {
namespace {

std::string TwentyFieldQuery() {
  std::string query;
  for (int i = 0; i < 20; ++i) {
    if (i) query += "&";
    // Each value carries %20, + and %5C escapes so that parsing has decoding to do; field 3 is
    // "field3=value%203+with%5Cescapes".
    query += "field" + std::to_string(i) + "=value%20" + std::to_string(i) + "+with%5Cescapes";
  }
  return query;
}

void BM_ParseTwentyFields(benchmark::State& state) {
  const std::string query = TwentyFieldQuery();
  for (auto _ : state) benchmark::DoNotOptimize(FieldList::Parse(query));
  // Throughput counts the whole query's bytes once per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(query.size()));
}
BENCHMARK(BM_ParseTwentyFields);

void BM_ValueByName(benchmark::State& state) {
  const FieldList fields = FieldList::Parse(TwentyFieldQuery());
  // Asks for the last of the twenty names, written in upper case against the query's "field19".
  for (auto _ : state) benchmark::DoNotOptimize(fields.Value("FIELD19"));
}
BENCHMARK(BM_ValueByName);

}  // namespace
}  // namespace lumo
