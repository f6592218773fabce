#pragma once
// An instant with nanosecond precision together with the zone it is
// expressed in. Reading and writing RFC 3339, and the layout shown to people
// (date, clock and zone name: "2024-05-01 12:00:00 CEST").
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vorl::timeutil {

// A fixed UTC offset with an optional name. A zone without a name is shown
// as a sign and four digits ("+0530").
struct Zone {
  std::int32_t offset = 0;  // seconds east of UTC
  std::string name;         // "UTC", a local abbreviation such as "CET", or empty

  static Zone utc() { return Zone{0, "UTC"}; }
};

class Time {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Time();

  // The instant `sec` seconds and `nsec` nanoseconds after the Unix epoch,
  // expressed in `zone`. nsec must lie in [0, 1e9).
  static Time fromUnix(std::int64_t sec, std::int32_t nsec, Zone zone);

  // The system clock's current time in the machine's local zone (named with
  // its abbreviation).
  static Time nowLocal();

  std::int64_t unixSeconds() const { return sec_; }
  std::int32_t nanoseconds() const { return nsec_; }
  const Zone& zone() const { return zone_; }

  // True for the instant 0001-01-01 00:00:00 UTC, whatever the zone.
  bool isZero() const;

  // Same instant and same zone offset (the zone's name is not compared: a
  // time read back as "+00:00" equals the same instant in UTC).
  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_ && zone_.offset == o.zone_.offset;
  }

  // RFC 3339 with trimmed fractional seconds: 2024-05-01T15:30:00.5+05:30,
  // or ...Z for a zero offset. Fails when the year in the zone lies outside
  // 0..9999.
  Result<std::string> formatRfc3339() const;

  // Parses RFC 3339 (fractional seconds optional, Z or a numeric offset).
  // A Z suffix gives the zone "UTC"; an offset equal to the local zone's
  // offset at that instant gives the local zone with its abbreviation; any
  // other offset gives an unnamed zone.
  static Result<Time> parseRfc3339(std::string_view s);

  // The date and the clock in the time's own zone, then the zone's name or,
  // when it has none, its offset as +hhmm / -hhmm: "2024-05-01 12:00:00 CEST".
  std::string formatShow() const;

 private:
  std::int64_t sec_;
  std::int32_t nsec_;
  Zone zone_;
};

}  // namespace vorl::timeutil
