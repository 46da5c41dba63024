// The pieces of the Prometheus text exposition format (version 0.0.4) that the host and
// the extensions write their metrics with: a family's HELP and TYPE lines, label values
// escaped as the format asks, numbers in the shortest text that reads back as the same
// double.
#pragma once

#include <string>
#include <string_view>

namespace lumo {

// Appends "# HELP name help" and "# TYPE name type"; help holds no "\" or line break.
void FamilyHeader(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help);

// A label value with "\", '"' and LF escaped.
std::string LabelValue(std::string_view value);

// "0.0025", not "0.00250000000000"; "NaN" when it cannot be written.
std::string Number(double value);

}  // namespace lumo
