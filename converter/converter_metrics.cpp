/*
 * Builds the converter's metrics text by appending three groups to one string: the cache families
 * with one sample per cache, the decoding counts and times by path, and the decoding memory
 * gauges. Each cache's counts and budget are gathered once into an array, so all five cache
 * families report the same figures. Every family is written as its header followed by its samples.
 */
#include "converter/converter_metrics.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/exposition.h"
#include "converter/pages/decode_counts.h"
#include "converter/pages/decode_memory.h"
#include "converter/pages/page_cache.h"
#include "converter/services/answer_cache.h"
#include "converter/services/kept_levels.h"

namespace lumo::converter {
namespace {

struct CacheFigures {
  std::string_view name;
  CacheCounts counts;
  std::size_t budget;
};

// The levels cache reports the constant kKeptLevelsBytes as its budget. The other two report what
// their budget functions return.
std::array<CacheFigures, 3> Caches() {
  return {{{"decodedpages", DecodedPagesCounts(), DecodedPagesBudget()},
           {"tilecache", TileCacheCounts(), TileCacheBudget()},
           {"levels", KeptLevelsCounts(), kKeptLevelsBytes}}};
}

// One family with a sample for each cache.
void WriteCacheFamily(std::string& out, const std::array<CacheFigures, 3>& caches,
                      std::string_view name, std::string_view type, std::string_view help,
                      const std::function<std::uint64_t(const CacheFigures&)>& value) {
  FamilyHeader(out, name, type, help);
  for (const CacheFigures& cache : caches) {
    // One sample line has the form name{cache="..."} value, for example
    // pixconv_cache_hits_total{cache="levels"} 12.
    out.append(name).append("{cache=\"").append(cache.name).append("\"} ");
    out += std::to_string(value(cache)) + "\n";
  }
}

void WriteCaches(std::string& out) {
  const std::array<CacheFigures, 3> caches = Caches();
  WriteCacheFamily(out, caches, "pixconv_cache_hits_total", "counter",
                   "Look-ups that found what they asked for kept, by cache.",
                   [](const CacheFigures& c) { return c.counts.hits; });
  WriteCacheFamily(out, caches, "pixconv_cache_misses_total", "counter",
                   "Look-ups that found nothing kept, by cache.",
                   [](const CacheFigures& c) { return c.counts.misses; });
  WriteCacheFamily(out, caches, "pixconv_cache_evictions_total", "counter",
                   "Values dropped to make room, by cache.",
                   [](const CacheFigures& c) { return c.counts.evictions; });
  WriteCacheFamily(out, caches, "pixconv_cache_bytes", "gauge",
                   "Bytes charged for what each cache keeps now.",
                   [](const CacheFigures& c) { return std::uint64_t{c.counts.bytes}; });
  WriteCacheFamily(out, caches, "pixconv_cache_budget_bytes", "gauge",
                   "Each cache's budget in bytes; 0 turns it off.",
                   [](const CacheFigures& c) { return std::uint64_t{c.budget}; });
}

// "{path="page"} ".
std::string PathLabel(DecodePath path) {
  return "{path=\"" + std::string(DecodePathName(path)) + "\"} ";
}

void WriteDecodings(std::string& out) {
  FamilyHeader(out, "pixconv_decodings_total", "counter",
               "Decodings run, by path: page (decoded whole for the decoded pages), region "
               "(read from the tiles under it), picture (rendered straight to a picture).");
  // kDecodePaths fixes the order of the samples. Each DecodeCountOf call reads the counts again,
  // so the decodings family and the seconds family are taken at slightly different moments.
  for (DecodePath path : kDecodePaths) {
    out += "pixconv_decodings_total" + PathLabel(path) +
           std::to_string(DecodeCountOf(path).decodings) + "\n";
  }
  FamilyHeader(out, "pixconv_decoding_seconds_total", "counter",
               "Time the decodings took, in seconds, by path.");
  for (DecodePath path : kDecodePaths) {
    // The stored duration becomes fractional seconds; for example, 1500 ms gives 1.5.
    const double seconds = std::chrono::duration<double>(DecodeCountOf(path).time).count();
    out += "pixconv_decoding_seconds_total" + PathLabel(path) + Number(seconds) + "\n";
  }
}

void WriteDecodeMemory(std::string& out) {
  FamilyHeader(out, "pixconv_decode_memory_bytes", "gauge",
               "The decoding memory: held by the decodings under way (in_use) and its size "
               "(budget).");
  out += "pixconv_decode_memory_bytes{state=\"in_use\"} " + std::to_string(DecodeMemoryInUse()) +
         "\n";
  out += "pixconv_decode_memory_bytes{state=\"budget\"} " + std::to_string(DecodeMemoryBudget()) +
         "\n";
}

}  // namespace

// The order of these three calls fixes the order of the families in the output.
std::string ConverterMetrics() {
  std::string out;
  WriteCaches(out);
  WriteDecodings(out);
  WriteDecodeMemory(out);
  return out;
}

}  // namespace lumo::converter
