/*
 * Turns times into IMF-fixdate text, and text in any of three forms back into times, by way of
 * Fields. FormatHttpDate splits a clamped time into Fields with chrono's calendar and prints them.
 * ParseHttpDate runs three readers, each a chain of Reader steps, and converts a full match with
 * TimeOf, which checks calendar and clock. Only the RFC 850 match goes through FullYear first, to
 * widen its two-digit year against `now`.
 */
#include "common/http_date.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <span>
#include <tuple>

#include "common/ascii.h"

namespace lumo {
namespace {

namespace chrono = std::chrono;

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The first and last second FormatHttpDate can write with a four-digit year.
constexpr chrono::sys_seconds kEarliest{chrono::sys_days{chrono::year{0} / 1 / 1}};
// 86399 seconds past midnight is 23:59:59, the last second of 31 December 9999.
constexpr chrono::sys_seconds kLatest{chrono::sys_days{chrono::year{9999} / 12 / 31} +
                                      chrono::seconds{86399}};

// A date as written: month 1-12, weekday 0 (Sunday) to 6.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};

// Takes a date's parts off the front of the text in order. The first mismatch fails the
// reader and every read after it.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  Reader& Literal(std::string_view expected) {
    // rest_ moves only on success, so after a mismatch it stays where the failing step began.
    ok_ = ok_ && rest_.starts_with(expected);
    if (ok_) rest_.remove_prefix(expected.size());
    return *this;
  }

  // Exactly `count` ASCII digits.
  Reader& Number(std::size_t count, int& value) {
    // All `count` bytes are checked before any is converted, so a short text fails and `value`
    // keeps its old value.
    ok_ = ok_ && rest_.size() >= count &&
          std::all_of(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(count),
                      [](char c) { return c >= '0' && c <= '9'; });
    if (!ok_) return *this;
    value = 0;
    for (char c : rest_.substr(0, count)) value = value * 10 + (c - '0');
    rest_.remove_prefix(count);
    return *this;
  }

  // One of the names, matched case-sensitively; `index` is its place in the list.
  Reader& Name(std::span<const std::string_view> names, int& index) {
    // No name in either list begins another; "Sunday" matches "Sun", and the IMF-fixdate reader
    // then fails on "day".
    const auto found = std::find_if(names.begin(), names.end(),
                                    [this](std::string_view name) { return rest_.starts_with(name); });
    ok_ = ok_ && found != names.end();
    if (!ok_) return *this;
    index = static_cast<int>(found - names.begin());
    rest_.remove_prefix(found->size());
    return *this;
  }

  Reader& Month(int& month) {
    Name(kMonths, month);
    // The list index 0-11 becomes month 1-12; after a failed Name this shifts a value Finish
    // discards.
    ++month;
    return *this;
  }

  // asctime's day: two digits, or a space and one digit.
  Reader& PaddedDay(int& day) {
    // For "Nov  6" the Literal before this has taken one space, so a second space means a
    // one-digit day.
    if (ok_ && rest_.starts_with(' ')) return Literal(" ").Number(1, day);
    return Number(2, day);
  }

  // "08:49:37".
  Reader& Clock(Fields& fields) {
    return Number(2, fields.hour).Literal(":").Number(2, fields.minute).Literal(":").Number(
        2, fields.second);
  }

  std::optional<Fields> Finish(const Fields& fields) const {
    // Text left after the last part, such as " GMT" after an asctime year, fails the form.
    return ok_ && rest_.empty() ? std::optional(fields) : std::nullopt;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<Fields> ReadImfFixdate(std::string_view text) {
  Fields f;
  Reader reader(text);
  reader.Name(kShortDays, f.weekday).Literal(", ").Number(2, f.day).Literal(" ").Month(f.month);
  reader.Literal(" ").Number(4, f.year).Literal(" ").Clock(f).Literal(" GMT");
  return reader.Finish(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the year keeps its two digits.
std::optional<Fields> ReadRfc850(std::string_view text) {
  Fields f;
  Reader reader(text);
  reader.Name(kLongDays, f.weekday).Literal(", ").Number(2, f.day).Literal("-").Month(f.month);
  reader.Literal("-").Number(2, f.year).Literal(" ").Clock(f).Literal(" GMT");
  return reader.Finish(f);
}

// "Sun Nov  6 08:49:37 1994".
std::optional<Fields> ReadAsctime(std::string_view text) {
  Fields f;
  Reader reader(text);
  reader.Name(kShortDays, f.weekday).Literal(" ").Month(f.month).Literal(" ").PaddedDay(f.day);
  reader.Literal(" ").Clock(f).Literal(" ").Number(4, f.year);
  return reader.Finish(f);
}

Fields FieldsOf(std::time_t time) {
  const chrono::sys_seconds moment =
      std::clamp(chrono::sys_seconds{chrono::seconds{time}}, kEarliest, kLatest);
  const chrono::sys_days day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{moment - day};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count()),
          static_cast<int>(chrono::weekday{day}.c_encoding())};
}

// The full year of a two-digit one: the latest year with those digits whose date is not
// more than 50 years after `now`.
int FullYear(const Fields& date, std::time_t now) {
  const Fields present = FieldsOf(now);
  const int latest = present.year + 50;
  // With now in 2026, latest is 2076: "69" gives 2076 - 7 = 2069 and "77" gives 2076 - 99 = 1977;
  // adding 100 keeps the remainder at 0-99.
  int year = latest - ((latest - date.year) % 100 + 100) % 100;
  const auto when = [](const Fields& f) {
    return std::tie(f.month, f.day, f.hour, f.minute, f.second);
  };
  // Only the year `latest` itself can overshoot: with now 1 March 2026, "76" in December gives
  // 2076, more than 50 years ahead, so it becomes 1976.
  if (year == latest && when(date) > when(present)) year -= 100;
  return year;
}

bool ClockValid(const Fields& f) {
  const bool leap_second = f.hour == 23 && f.minute == 59 && f.second == 60;
  return f.hour <= 23 && f.minute <= 59 && (f.second <= 59 || leap_second);
}

std::optional<std::time_t> TimeOf(const Fields& f) {
  const chrono::year_month_day date{chrono::year{f.year},
                                    chrono::month{static_cast<unsigned>(f.month)},
                                    chrono::day{static_cast<unsigned>(f.day)}};
  // date.ok() rejects days the month lacks, such as 30 February or 29 February outside leap years,
  // and day 00.
  if (!date.ok() || !ClockValid(f)) return std::nullopt;
  const chrono::sys_seconds moment = chrono::sys_days{date} + chrono::hours{f.hour} +
                                     chrono::minutes{f.minute} +
                                     chrono::seconds{std::min(f.second, 59)};
  return static_cast<std::time_t>(moment.time_since_epoch().count());
}

}  // namespace

std::string FormatHttpDate(std::time_t time) {
  const Fields f = FieldsOf(time);
  // The names are string literals, so data() ends in a NUL.
  char text[64];
  // FieldsOf's range keeps weekday at 0-6 and month at 1-12, so both indexes stay in bounds.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kShortDays[static_cast<std::size_t>(f.weekday)].data(), f.day,
                kMonths[static_cast<std::size_t>(f.month - 1)].data(), f.year, f.hour, f.minute,
                f.second);
  return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text, std::time_t now) {
  // The forms differ from their first parts on and each reader needs the whole text, so at most
  // one matches.
  text = TrimBlanks(text);
  if (std::optional<Fields> fields = ReadImfFixdate(text)) return TimeOf(*fields);
  if (std::optional<Fields> fields = ReadRfc850(text)) {
    fields->year = FullYear(*fields, now);
    return TimeOf(*fields);
  }
  if (std::optional<Fields> fields = ReadAsctime(text)) return TimeOf(*fields);
  return std::nullopt;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // The clock is read on each call, so the window for two-digit years moves with the present.
  return ParseHttpDate(text, std::time(nullptr));
}

}  // namespace lumo
