// Fixed times for reproducible archives.
#include "tools/zev/zev_repro.h"

#include <cstdlib>

namespace zev {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Only ASCII digits count, whatever the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at `pos`, advancing it.
bool TakeNumber(const std::string& text, size_t& pos, size_t count, int64_t* value) {
  // On failure pos and *value stay untouched.
  if (pos + count > text.size()) return false;
  int64_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[pos + i])) return false;
    n = n * 10 + (text[pos + i] - '0');
  }
  pos += count;
  *value = n;
  return true;
}

// On a mismatch pos stays where it was, so callers can try one separator and then another ('T' or
// ' ').
bool TakeChar(const std::string& text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int DaysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not. The caller checks that month is in 1..12
  // before this indexes kDays.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Seconds since 1970 of 9999-12-31 23:59:59, the last moment ISO dates of
// four digits name.
constexpr int64_t kLastSecond = 253402300799;

// The message is written only when `error` is given; the result is returned directly by callers.
std::optional<FileStamp> Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return std::nullopt;
}

// Decimal seconds since 1970, no sign, no spaces.
std::optional<int64_t> Seconds(const std::string& digits) {
  // Twelve digits keep the value far below INT64_MAX. An empty text, as from "@" alone, fails.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kLastSecond) return std::nullopt;
  return value;
}

}  // namespace

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, with years starting in March so
// that a leap day falls at a year's end. Traced: for 1970-01-01, year 1969, era 4, yearOfEra 369,
// dayOfYear 306 and dayOfEra 135080 give 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil; the era is floored for negative days as well.
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// Accepts @SECONDS, or a date with an optional 'T' or ' ' time (seconds and fraction optional),
// then +HH:MM, -HH:MM or an optional 'Z'. A date alone is midnight UTC.
std::optional<FileStamp> ParseFixedTime(const std::string& text, std::string* error) {
  const std::string bad = "invalid time '" + text +
                          "' (use @SECONDS since 1970 or YYYY-MM-DDTHH:MM:SSZ, at most "
                          "9999-12-31T23:59:59Z)";
  if (!text.empty() && text[0] == '@') {
    const std::optional<int64_t> seconds = Seconds(text.substr(1));
    if (!seconds) return Fail(error, bad);
    return FileStamp{*seconds, 0};
  }
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t remainder = 0;
  if (!TakeNumber(text, pos, 4, &year) || !TakeChar(text, pos, '-') ||
      !TakeNumber(text, pos, 2, &month) || !TakeChar(text, pos, '-') ||
      !TakeNumber(text, pos, 2, &day)) {
    return Fail(error, bad);
  }
  if (TakeChar(text, pos, 'T') || TakeChar(text, pos, ' ')) {
    if (!TakeNumber(text, pos, 2, &hour) || !TakeChar(text, pos, ':') ||
        !TakeNumber(text, pos, 2, &minute)) {
      return Fail(error, bad);
    }
    if (TakeChar(text, pos, ':')) {
      if (!TakeNumber(text, pos, 2, &second)) return Fail(error, bad);
      if (TakeChar(text, pos, '.') || TakeChar(text, pos, ',')) {
        // 100 ns units: the first seven digits count, the rest are dropped.
        size_t digits = 0;
        // The first digit is tenths of a second, that is 1,000,000 units of 100 ns. Example: ".5"
        // gives 5000000, and ".12345678" gives 1234567.
        uint32_t scale = 1000000;
        while (pos < text.size() && IsDigit(text[pos])) {
          if (digits < 7) {
            remainder += static_cast<uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
          }
          ++digits;
          ++pos;
        }
        // A '.' or ',' with no digit after it is rejected.
        if (digits == 0) return Fail(error, bad);
      }
    }
  }
  int64_t offset = 0;  // seconds east of UTC
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int64_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t offsetHours = 0, offsetMinutes = 0;
    if (!TakeNumber(text, pos, 2, &offsetHours) || !TakeChar(text, pos, ':') ||
        !TakeNumber(text, pos, 2, &offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return Fail(error, bad);
    }
    // Subtracted below, so 12:00+02:00 becomes 10:00 UTC.
    offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    // 'Z' is optional: a time without an offset is taken as UTC.
    TakeChar(text, pos, 'Z');
  }
  // pos != size rejects trailing text. The month range is tested before DaysInMonth uses it.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, static_cast<int>(month)) || hour > 23 || minute > 59 || second > 59) {
    return Fail(error, bad);
  }
  const int64_t seconds =
      DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * kSecondsPerDay +
      hour * 3600 + minute * 60 + second - offset;
  // Checked after the offset, so 1970-01-01T00:30+01:00 (before 1970 in UTC) fails.
  if (seconds < 0 || seconds > kLastSecond) return Fail(error, bad);
  return FileStamp{seconds, remainder};
}

std::optional<FileStamp> SourceDateEpoch(std::string* error) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // An unset or empty variable means no fixed time, not an error.
  if (value == nullptr || value[0] == 0) return std::nullopt;
  const std::optional<int64_t> seconds = Seconds(value);
  if (!seconds) {
    return Fail(error, std::string("SOURCE_DATE_EPOCH='") + value +
                           "' is not a number of seconds since 1970");
  }
  return FileStamp{*seconds, 0};
}

FileStamp ClampTime(const FileStamp& stamp, const FileStamp& limit) {
  // Later means more seconds, or equal seconds with a larger remainder; an equal stamp is returned
  // as it is.
  const bool later = stamp.seconds > limit.seconds ||
                     (stamp.seconds == limit.seconds && stamp.remainder > limit.remainder);
  return later ? limit : stamp;
}

LocalStamp UtcStamp(const FileStamp& stamp) {
  int64_t days = stamp.seconds / kSecondsPerDay;
  int64_t rest = stamp.seconds % kSecondsPerDay;
  // Floors toward negative days: -1 s becomes day -1 with 86399 s, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t year = 0;
  LocalStamp out;
  CivilFromDays(days, &year, &out.month, &out.day);
  out.year = static_cast<int>(year);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  out.remainder = stamp.remainder;
  return out;
}

}  // namespace zev
