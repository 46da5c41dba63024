// Date-time values: days since 30 December 1899 as a double, the fraction being the
// time of day. Local time throughout; no time zone is stored. Safe from any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace lumo {

using TDateTime = double;

struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};

// The local clock, milliseconds included.
TDateTime Now();

// A time_t (seconds since the epoch) as local date-time.
TDateTime FromTimeT(std::time_t t);

// True and the value when every field is in range (year 1-9999, month 1-12, day within
// that month with leap years counted, hour 0-23, minute and second 0-59, ms 0-999).
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& result);

// The calendar fields of a value, rounded to the nearest millisecond.
DateTimeParts DecodeDateTime(TDateTime value);

// Formats with "yyyy", "mm", "mmm" (Jan to Dec), "dd", "hh" (24-hour), "nn", "ss";
// every other character is copied.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

}  // namespace lumo
