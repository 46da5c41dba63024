// HTTP dates (RFC 9110 IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") for
// Last-Modified and If-Modified-Since. Pure functions, safe from any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::host {

std::string FormatHttpDate(std::time_t time);

// Reads the IMF-fixdate form and the two obsolete forms (RFC 850 and asctime).
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace lumo::host
