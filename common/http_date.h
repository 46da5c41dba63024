// HTTP dates for Last-Modified, If-Modified-Since and the like. Writes IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT") and reads it plus the two obsolete forms every
// recipient must take: RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). UTC throughout; no locale, no time zone, no static
// buffers: pure functions, safe from any thread. Shared by the host and the extensions.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumo {

// IMF-fixdate of a time. Times before year 0000 or after 9999 are written as the first
// or last second of that range, so the result always has the fixed form.
std::string FormatHttpDate(std::time_t time);

// The time a date names, or nothing when the text is not one of the three forms.
// - Spaces and tabs around the whole value are ignored; inside it the grammar is exact:
//   one space between parts, two-digit day, hour, minute and second (asctime writes a
//   one-digit day after a second space), "GMT" in capitals.
// - Day and month names are the English ones, case-sensitive, short ("Sun") except in
//   RFC 850, which has the long one ("Sunday"). The day name need not agree with the
//   date: any real day name passes and the date decides.
// - The calendar must hold the date (no 30 February) and the clock runs 00:00:00 to
//   23:59:59. A leap second, 23:59:60, reads as 23:59:59 of the same day.
// - Any four-digit year is taken; dates before 1970 give negative times, which simply
//   compare earlier than every file.
// - RFC 850's two-digit year is the one with those digits that is not more than 50
//   years after the present moment ("69" is 2069 in 2026, "77" is 1977).
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// The same, with `now` in place of the clock for placing two-digit years.
std::optional<std::time_t> ParseHttpDate(std::string_view text, std::time_t now);

}  // namespace lumo
