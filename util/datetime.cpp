/*
 * Converts between calendar fields and the day-count double, and formats such values. Encoding
 * checks every field, turns the date into days since 1970 with a civil-day algorithm, shifts that
 * to the 1899-12-30 base and adds the time of day as a fraction of a day. Decoding rounds to whole
 * milliseconds and runs the inverse algorithm. Now and FromTimeT go through localtime_r and the
 * encoder, and FormatDateTime decodes once and then scans its pattern.
 */
#include "util/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumo {
namespace {

// Subtracting this from a 1970-based day count gives days since 1899-12-30, so 1970-01-01 becomes
// day 25569.
constexpr long kDaysFromCivilEpochTo1899 = -25569;  // 1899-12-30 relative to 1970-01-01
constexpr double kMillisecondsPerDay = 86400000.0;
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long y, long m, long d) {
  // Years are counted from March, so the leap day falls at the end of a year; January and February
  // count toward the year before.
  y -= m <= 2;
  // Division that floors for negative years too, which keeps yoe within 0 to 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes 1970-01-01 come out as 0: there y is 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, and 153 days span five months; doy 306 gives (1530 + 2) / 153 =
  // 10, which is January, with day 306 - 306 + 1 = 1.
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

TDateTime FromLocalParts(const std::tm& tm, int millisecond) {
  DateTimeParts parts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min,         tm.tm_sec,     millisecond};
  if (parts.second > 59) parts.second = 59;  // a leap second reads as the second before it
  TDateTime value = 0;
  // A rejected date leaves the value at 0, which decodes as 1899-12-30 00:00.
  TryEncodeDateTime(parts, value);
  return value;
}

// A calendar field of 0 to 99 (a month, day, hour, minute or second) as two digits.
void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // Nanoseconds truncated to whole milliseconds, giving 0 to 999.
  return FromLocalParts(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime FromTimeT(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromLocalParts(tm, 0);
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& result) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12) return false;
  if (p.day < 1 || p.day > DaysInMonth(p.year, p.month)) return false;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59) return false;
  if (p.second < 0 || p.second > 59 || p.millisecond < 0 || p.millisecond > 999) return false;
  // 1900-01-01 is -25567 days from 1970, so it becomes day 2, and noon on it is 2.5.
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) -
                                          kDaysFromCivilEpochTo1899);
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  result = days + ms / kMillisecondsPerDay;
  return true;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  // Rounding comes first, so 2.9999999999 gives 259200000 ms and decodes as day 3 at 00:00:00.000
  // rather than 23:59:59.999.
  long long total_ms = std::llround(value * kMillisecondsPerDay);
  long long days = total_ms / 86400000;
  long long ms = total_ms % 86400000;
  // Integer division truncates toward zero: -0.25 gives days 0 and ms -21600000, which this turns
  // into days -1 at 18:00, that is 1899-12-29.
  if (ms < 0) {
    ms += 86400000;
    --days;
  }
  DateTimeParts p{};
  CivilFromDays(static_cast<long>(days + kDaysFromCivilEpochTo1899), p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  size_t i = 0;
  auto next_is = [&](std::string_view token) { return pattern.substr(i, token.size()) == token; };
  while (i < pattern.size()) {
    // Longer tokens are tried first, so "mmm" wins over "mm"; a run of fewer than four y is copied
    // as it stands.
    if (next_is("yyyy")) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", p.year);
      out += buf;
      i += 4;
    } else if (next_is("mmm")) {
      out += kMonthNames[p.month - 1];
      i += 3;
    } else if (next_is("mm")) {
      AppendTwoDigits(out, p.month);
      i += 2;
    } else if (next_is("dd")) {
      AppendTwoDigits(out, p.day);
      i += 2;
    } else if (next_is("hh")) {
      AppendTwoDigits(out, p.hour);
      i += 2;
    } else if (next_is("nn")) {
      AppendTwoDigits(out, p.minute);
      i += 2;
    } else if (next_is("ss")) {
      AppendTwoDigits(out, p.second);
      i += 2;
    } else {
      // Any unmatched character, a lone "m" included, is copied, so "hh:nn" yields "14:05" for
      // 14:05.
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace lumo
