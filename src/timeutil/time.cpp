/*
 * Converts between an instant stored as Unix seconds plus nanoseconds and a civil date and clock,
 * and reads and writes the RFC 3339 and display forms of Time. To format, the code shifts the
 * stored UTC second count by the zone offset and splits it into days and seconds of the day. It
 * then maps the day count to a proleptic Gregorian year, month and day, and appends zero-padded
 * digits. To parse, it reads fixed positions, builds a local second count with daysFromCivil and
 * subtracts the offset. It then asks the C library for the local zone at that instant to decide
 * whether the zone gets a name. localZoneAt calls tzset on every call, so a changed TZ takes
 * effect at once.
 */
#include "timeutil/time.hpp"

#include <ctime>
#include <optional>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::timeutil {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kNanosPerSecond = 1'000'000'000;

// Division that rounds toward negative infinity, where C++ / truncates toward zero: floorDiv(-1,
// 86400) is -1 while -1 / 86400 is 0, which puts instants before 1970 on the previous day. b must
// not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of the proleptic Gregorian date y-m-d.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February ends the year and its leap day comes last; January
  // and February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);                  // [0, 399]
  // Day of a March-based year: month index 0 (March) gives 0, index 1 (April) gives (153 + 2) / 5
  // = 31, and so on through the 30/31-day pattern.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;   // [0, 365]
  // 365 days a year plus a leap day every fourth year, minus one each hundredth; the 400-year rule
  // is carried by era.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  // Worked: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080
  // = 719468, so subtracting 719468 puts the epoch at day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A broken-down date and clock in some zone; nothing checks the fields, and the year may be
// negative or larger than four digits.
struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  unsigned hour, minute, second;
};

// The calendar date and clock of `sec` seconds after the epoch, shifted by
// `offset` seconds. Splitting into days first keeps every step in range
// for any 64-bit second count.
Civil civilFromUnix(std::int64_t sec, std::int32_t offset) {
  // The second of the day is first brought into [0, 86399] and the offset is added after that; any
  // spill past either end of the day is then carried into days. Example: sec 0 at offset -12600
  // gives sod -12600, carry -1, days -1, sod 73800, which is 1969-12-31 20:30:00.
  std::int64_t days = floorDiv(sec, kSecondsPerDay);
  std::int64_t sod = sec % kSecondsPerDay;
  if (sod < 0) sod += kSecondsPerDay;
  sod += offset;
  const std::int64_t carry = floorDiv(sod, kSecondsPerDay);
  days += carry;
  sod -= carry * kSecondsPerDay;

  // Adding 719468 undoes daysFromCivil's shift, so z counts days in March-based eras.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  // Removes the leap days within the era before dividing by 365: one per 1460 days, one added back
  // per 36524, and the era's last day (doe 146096) is kept in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11]
  Civil c{};
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  // Turns the March-based year back into a January-based one: January and February belong to the
  // following civil year.
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  // After the carry sod lies in [0, 86399], so it fits in unsigned.
  const auto s = static_cast<unsigned>(sod);
  c.hour = s / 3600;
  c.minute = s / 60 % 60;
  c.second = s % 60;
  return c;
}

// Gregorian leap rule; % leaves 0 for negative multiples too, so year 0 and year -400 count as
// leap years.
bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, since it indexes the table as m - 1; parseRfc3339 checks the month before it
// calls this.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Appends v in decimal, zero-padded to at least `width` digits; a negative
// value gets its sign ahead of the padding.
void appendInt(std::string& out, std::int64_t v, int width) {
  // The negation is done in unsigned arithmetic, so INT64_MIN gives its magnitude with no signed
  // overflow.
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (v < 0) out.push_back('-');
  // 24 bytes hold the 20 digits of the largest uint64.
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // Padding counts digits only, not the sign: appendInt(out, -5, 4) appends "-0005".
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// The machine's local zone at the given instant: its offset and
// abbreviation; nullopt when the C library cannot tell.
std::optional<Zone> localZoneAt(std::int64_t sec) {
  // tzset rereads TZ, because localtime_r is not required to; tm_gmtoff and tm_zone are fields
  // that the platform's struct tm provides.
  const auto t = static_cast<std::time_t>(sec);
  std::tm tm{};
  tzset();
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return Zone{static_cast<std::int32_t>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

// Appends a zone offset as a sign, hours and minutes, with `sep` between the
// hours and the minutes ("+05:30", or "+0530" with no separator).
void appendOffset(std::string& out, std::int32_t offset, std::string_view sep) {
  // The offset is cut to whole minutes toward zero: 30 seconds becomes "+00:00", and -12600
  // becomes '-' followed by 210 minutes, written as "03" and "30".
  std::int32_t minutes = offset / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  appendInt(out, minutes / 60, 2);
  out += sep;
  appendInt(out, minutes % 60, 2);
}

// The year is padded to four digits; formatShow passes any year through, so there a five-digit or
// negative year appears as it is.
void appendDateClock(std::string& out, const Civil& c, char sep) {
  appendInt(out, c.year, 4);
  out.push_back('-');
  appendInt(out, c.month, 2);
  out.push_back('-');
  appendInt(out, c.day, 2);
  out.push_back(sep);
  appendInt(out, c.hour, 2);
  out.push_back(':');
  appendInt(out, c.minute, 2);
  out.push_back(':');
  appendInt(out, c.second, 2);
}

// The number written with exactly n decimal digits at s[pos]; nullopt when
// any is missing.
std::optional<unsigned> readDigits(std::string_view s, std::size_t pos, std::size_t n) {
  // Checks the length before indexing, so a short string gives nullopt rather than reading past
  // its end.
  if (pos + n > s.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!ascii::isDigit(s[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return value;
}

constexpr std::int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

}  // namespace

// The default value is the zero instant in UTC, so isZero holds for it.
Time::Time() : sec_(kZeroUnixSeconds), nsec_(0), zone_(Zone::utc()) {}

// An out-of-range nsec is carried into sec rather than rejected: nsec -1 gives sec - 1 with
// 999999999 nanoseconds, and nsec 1500000000 gives sec + 1 with 500000000.
Time Time::fromUnix(std::int64_t sec, std::int32_t nsec, Zone zone) {
  Time t;
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    sec += floorDiv(nsec, kNanosPerSecond);
    nsec = static_cast<std::int32_t>(nsec - floorDiv(nsec, kNanosPerSecond) * kNanosPerSecond);
  }
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.zone_ = std::move(zone);
  return t;
}

Time Time::nowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone is taken at the same second that was read from the clock, so the offset matches the
  // instant even across a DST change; UTC is used when the C library cannot tell.
  return fromUnix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec), localZoneAt(ts.tv_sec).value_or(Zone::utc()));
}

// The zone is not compared, so the zero instant at +01:00 counts too.
bool Time::isZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }

Result<std::string> Time::formatRfc3339() const {
  const Civil c = civilFromUnix(sec_, zone_.offset);
  // The range check applies to the year in the time's own zone: 9999-12-31T23:00Z at +01:00 falls
  // in year 10000 and fails.
  if (c.year < 0 || c.year > 9999) return fail("timestamp year outside of range [0,9999]");
  std::string out;
  // 19 for the date and clock, 10 for a dot and nine digits, and 6 for "+hh:mm".
  out.reserve(35);
  appendDateClock(out, c, 'T');
  if (nsec_ != 0) {
    std::string frac;
    // Pads to nine digits and then trims trailing zeros: 500000000 gives "5" and 100 gives
    // "0000001". nsec is non-zero here, so the trimming stops before the string is empty.
    appendInt(frac, nsec_, 9);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  // Only an offset of exactly zero writes Z; an offset of 30 seconds still writes "+00:00".
  if (zone_.offset == 0) {
    out.push_back('Z');
  } else {
    appendOffset(out, zone_.offset, ":");
  }
  return out;
}

Result<Time> Time::parseRfc3339(std::string_view s) {
  auto bad = [&](std::string_view why) -> Result<Time> {
    return fail("cannot parse " + text::quote(s) + " as an RFC 3339 time: " + std::string(why));
  };
  // yyyy-mm-ddThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
  const auto year = readDigits(s, 0, 4), month = readDigits(s, 5, 2), day = readDigits(s, 8, 2),
             hour = readDigits(s, 11, 2), minute = readDigits(s, 14, 2), second = readDigits(s, 17, 2);
  // The digits read make s at least 19 bytes long.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return bad("want the form 2006-01-02T15:04:05Z07:00");
  }
  // The month must be checked before daysInMonth indexes its table with it.
  if (*month < 1 || *month > 12) return bad("month out of range");
  if (*day < 1 || *day > daysInMonth(*year, *month)) return bad("day out of range");
  if (*hour > 23) return bad("hour out of range");
  if (*minute > 59) return bad("minute out of range");
  // A second of 60 is rejected, so leap seconds are not accepted.
  if (*second > 59) return bad("second out of range");

  std::size_t pos = 19;
  std::int32_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && ascii::isDigit(s[pos])) ++pos;
    const std::size_t n = pos - start;
    // RFC 3339 allows any number of digits; those past the ninth are below
    // a nanosecond and are dropped.
    if (n < 1) return bad("fractional seconds need at least one digit");
    // Fills nine digit places and pads with zeros: ".5" gives 500000000. Digits past the ninth are
    // ignored, so the value never exceeds 999999999.
    for (std::size_t i = 0; i < 9; ++i) nsec = nsec * 10 + (i < n ? s[start + i] - '0' : 0);
  }

  // The clock read as if it were UTC; the offset is taken off below.
  const std::int64_t local =
      daysFromCivil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  // RFC 3339 lets the zone letter be lower case.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    if (pos + 1 != s.size()) return bad("extra text after the time");
    return fromUnix(local, nsec, Zone::utc());
  }
  const auto zh = readDigits(s, pos + 1, 2), zm = readDigits(s, pos + 4, 2);
  // The digits read make s at least pos + 6 bytes long.
  if (!zh || !zm || (s[pos] != '+' && s[pos] != '-') || s[pos + 3] != ':') return bad("want a zone of Z or +hh:mm");
  if (pos + 6 != s.size()) return bad("extra text after the time");
  // The offset must not exceed 23:59.
  if (*zh > 23 || *zm > 59) return bad("zone offset out of range");
  std::int32_t offset = static_cast<std::int32_t>(*zh * 3600 + *zm * 60);
  // A positive offset means the local clock runs ahead of UTC, so it is subtracted:
  // "2024-01-15T10:00:00+01:00" gives a local count 3600 higher than 1705309200.
  if (s[pos] == '-') offset = -offset;

  const std::int64_t sec = local - offset;
  std::optional<Zone> zone = localZoneAt(sec);
  // A name is taken only when the machine's zone has the same offset at that instant. "-00:00" on
  // a machine in Berlin, or +01:00 in July, stays unnamed; the Z path returns earlier and is
  // always "UTC".
  if (!zone || zone->offset != offset) zone = Zone{offset, ""};
  return fromUnix(sec, nsec, std::move(*zone));
}

// Shows no fractional seconds and does no year range check, so unlike formatRfc3339 it cannot
// fail.
std::string Time::formatShow() const {
  std::string out;
  out.reserve(32);
  appendDateClock(out, civilFromUnix(sec_, zone_.offset), ' ');
  out.push_back(' ');
  // A named zone prints its name as it is, even a numeric one such as "+03"; only an unnamed zone
  // gets "+hhmm".
  if (!zone_.name.empty()) {
    out += zone_.name;
  } else {
    appendOffset(out, zone_.offset, "");
  }
  return out;
}

}  // namespace vorl::timeutil
