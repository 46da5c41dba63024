// The converter's own metrics, for the host to add to its exposition (the optional entry
// point of isapi/extension_metrics.h): each cache's look-ups, evictions, bytes kept and
// budget (cache="decodedpages", "tilecache", "levels"), the decodings and their time by
// path (converter/pages/decode_counts.h), and the decoding memory in use and its budget.
// Every family name begins with "pixconv_". Read from relaxed atomics and the budgets'
// own figures; safe from any thread.
#pragma once

#include <string>

namespace lumo::converter {

// Complete families in the Prometheus text format 0.0.4.
std::string ConverterMetrics();

}  // namespace lumo::converter
