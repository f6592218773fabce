/*
 * Tests Time's RFC 3339 output for various offsets, fractions and year limits, and its parsing,
 * including which zone name each parsed offset gets. It also tests the rejection of malformed
 * input, the display layout, and a round trip of nowLocal. Tests that depend on the machine's zone
 * use the LocalZone fixture, which sets TZ to Berlin's rules and restores the earlier value after
 * each test; the other tests use only unnamed zones or "UTC".
 */
#include "timeutil/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorl::timeutil {
namespace {

// Runs each test with the local zone set to Berlin (CET/CEST) and puts the
// previous TZ back afterwards.
class LocalZone : public ::testing::Test {
 protected:
  // The rule string is used when the zone database has no Berlin file; it is a POSIX TZ rule that
  // yields the same CET and CEST abbreviations.
  void SetUp() override {
    // saved_ stays empty when TZ was unset, so TearDown removes TZ rather than setting it to an
    // empty value.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setTz(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin") ? "Europe/Berlin"
                                                                       : "CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Without tzset the C library could keep the test's zone for the tests that run later.
    tzset();
  }
  // tzset is needed here because the tests' own localtime_r calls are not required to reread TZ.
  static void setTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The +05:30 offset in seconds, 19800.
constexpr std::int32_t kIndia = 5 * 3600 + 30 * 60;

struct FormatCase {
  std::int64_t sec;
  std::int32_t nsec;
  std::int32_t offset;
  std::string want;
};

// Each case gives seconds, nanoseconds and offset. Year 0 and year 9999 at their extremes are
// still accepted, and an offset of 30 seconds shows that only an exact zero gives Z.
TEST(FormatRfc3339, Layouts) {
  const std::vector<FormatCase> cases = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {1, 0, 0, "1970-01-01T00:00:01Z"},
      {1, 500'000'000, 0, "1970-01-01T00:00:01.5Z"},
      {1, 500'000'000, kIndia, "1970-01-01T05:30:01.5+05:30"},
      {1, 123'456'789, 0, "1970-01-01T00:00:01.123456789Z"},
      {1, 100, 0, "1970-01-01T00:00:01.0000001Z"},
      {0, 0, -(3 * 3600 + 30 * 60), "1969-12-31T20:30:00-03:30"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
      {951868800, 0, 0, "2000-03-01T00:00:00Z"},
      {1709164800, 0, 3600, "2024-02-29T01:00:00+01:00"},
      {253402300799, 999'999'999, 0, "9999-12-31T23:59:59.999999999Z"},
      {-62167219200, 0, 0, "0000-01-01T00:00:00Z"},
      {30, 0, 30, "1970-01-01T00:01:00+00:00"},  // offset below a minute is not zero
  };
  for (const auto& c : cases) {
    // The zone is unnamed here; names play no part in RFC 3339 output.
    const auto got = Time::fromUnix(c.sec, c.nsec, Zone{c.offset, ""}).formatRfc3339();
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FormatRfc3339, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.formatRfc3339().value(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.formatShow(), "0001-01-01 00:00:00 UTC");
  EXPECT_FALSE(Time::fromUnix(0, 0, Zone::utc()).isZero());
  // The zero instant written with a +01:00 zone still counts as zero.
  EXPECT_TRUE(Time::fromUnix(-62135596800, 0, Zone{3600, ""}).isZero());
}

// The extremes of int64, even with ±12-hour offsets, must give the range error rather than a wrong
// date. This works because civilFromUnix splits into days before it adds the offset.
TEST(FormatRfc3339, YearOutsideRangeFails) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::int64_t, std::int32_t>> cases = {
      {253402300800, 0},             // 10000-01-01T00:00:00Z
      {253402297200, 3600},          // 9999-12-31T23:00Z is year 10000 at +01:00
      {-62167219201, 0},             // one second before year 0
      {-62167219200, -60},           // year 0 start, in a zone west of UTC
      {kMax, 0},
      {kMin, 0},
      {kMax, 12 * 3600},
      {kMin, -12 * 3600},
  };
  for (const auto& [sec, offset] : cases) {
    const auto got = Time::fromUnix(sec, 0, Zone{offset, ""}).formatRfc3339();
    ASSERT_FALSE(got.has_value()) << sec;
    EXPECT_EQ(got.error().message(), "timestamp year outside of range [0,9999]");
  }
}

struct ParseCase {
  std::string in;
  std::int64_t sec;
  std::int32_t nsec;
  std::int32_t offset;
  std::string zoneName;
};

// Under Berlin's rules +01:00 in January and +02:00 in July get CET and CEST, Z gets UTC, and
// every other offset, including -00:00 and +01:00 in July, stays unnamed.
TEST_F(LocalZone, ParseNamesZones) {
  const std::vector<ParseCase> cases = {
      {"1970-01-01T00:00:01Z", 1, 0, 0, "UTC"},
      {"1970-01-01T00:00:01.5Z", 1, 500'000'000, 0, "UTC"},
      {"1970-01-01T05:30:01.5+05:30", 1, 500'000'000, kIndia, ""},
      {"1970-01-01t00:00:01z", 1, 0, 0, "UTC"},
      {"2024-01-15T10:00:00+01:00", 1705309200, 0, 3600, "CET"},
      {"2024-07-15T10:00:00+02:00", 1721030400, 0, 7200, "CEST"},
      {"2024-07-15T10:00:00+01:00", 1721034000, 0, 3600, ""},  // not Berlin's offset in July
      {"1970-01-01T00:00:00-00:00", 0, 0, 0, ""},
      {"1969-12-31T20:30:00.000000001-03:30", 0, 1, -(3 * 3600 + 30 * 60), ""},
      {"2024-02-29T23:59:59.123456789Z", 1709251199, 123'456'789, 0, "UTC"},
      // RFC 3339 puts no limit on the fraction's digits; past nine they are cut off.
      {"2024-02-29T23:59:59.1234567891Z", 1709251199, 123'456'789, 0, "UTC"},
      {"2024-02-29T23:59:59.000000000999999Z", 1709251199, 0, 0, "UTC"},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0, "UTC"},
      {"9999-12-31T23:59:59+23:59", 253402300799 - 23 * 3600 - 59 * 60, 0, 23 * 3600 + 59 * 60, ""},
  };
  // ASSERT stops at the first input that fails to parse, because the fields of a failed result
  // cannot be read.
  for (const auto& c : cases) {
    const auto got = Time::parseRfc3339(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->unixSeconds(), c.sec) << c.in;
    EXPECT_EQ(got->nanoseconds(), c.nsec) << c.in;
    EXPECT_EQ(got->zone().offset, c.offset) << c.in;
    EXPECT_EQ(got->zone().name, c.zoneName) << c.in;
  }
}

// Covers missing parts, wrong separators, one-digit fields, out-of-range fields, a leap second, a
// bad fraction, a bad zone, and text before or after the time. The last case has a NUL byte where
// the zone should start.
TEST(ParseRfc3339, RejectsMalformed) {
  const std::vector<std::string> cases = {
      "",
      "1970-01-01",
      "1970-01-01T00:00:01",         // no zone
      "1970-01-01 00:00:01Z",        // space instead of T
      "70-01-01T00:00:01Z",
      "1970-1-01T00:00:01Z",
      "1970-01-01T0:00:01Z",         // one-digit hour
      "+1970-01-01T00:00:01Z",
      "1970-00-01T00:00:01Z",
      "1970-13-01T00:00:01Z",
      "1970-01-00T00:00:01Z",
      "2023-02-29T00:00:01Z",        // not a leap year
      "1900-02-29T00:00:01Z",
      "2024-04-31T00:00:01Z",
      "1970-01-01T24:00:00Z",
      "1970-01-01T23:60:00Z",
      "1970-01-01T23:59:60Z",        // leap second
      "1970-01-01T00:00:01.Z",
      "1970-01-01T00:00:01,5Z",
      "1970-01-01T00:00:01+05:3",
      "1970-01-01T00:00:01+0530",
      "1970-01-01T00:00:01+05",
      "1970-01-01T00:00:01+24:00",
      "1970-01-01T00:00:01+05:60",
      "1970-01-01T00:00:01Z ",
      "1970-01-01T00:00:01+05:30x",
      " 1970-01-01T00:00:01Z",
      "1970-01-01T00:00:01ZZ",
      "1970-01-01T00:00:01UTC",
      std::string("1970-01-01T00:00:01\0Z", 21),
  };
  for (const auto& in : cases) {
    const auto got = Time::parseRfc3339(in);
    EXPECT_FALSE(got.has_value()) << in;
    if (!got) {
      // The error message must stay on one line whatever the input holds.
      EXPECT_EQ(got.error().message().find('\n'), std::string::npos);
    }
  }
}

// The parsed cases take their names from the Berlin fixture; the unnamed ones show the offset as
// +hhmm, and a zero offset gives "+0000".
TEST_F(LocalZone, FormatShow) {
  struct Case {
    Time t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Time::fromUnix(1, 0, Zone::utc()), "1970-01-01 00:00:01 UTC"},
      {Time::fromUnix(1, 500'000'000, Zone{kIndia, ""}), "1970-01-01 05:30:01 +0530"},
      {Time::fromUnix(0, 0, Zone{-(3 * 3600 + 30 * 60), ""}), "1969-12-31 20:30:00 -0330"},
      {Time::fromUnix(0, 0, Zone{0, ""}), "1970-01-01 00:00:00 +0000"},
      {Time::parseRfc3339("2024-01-15T10:00:00+01:00").value(), "2024-01-15 10:00:00 CET"},
      {Time::parseRfc3339("2024-07-15T10:00:00+02:00").value(), "2024-07-15 10:00:00 CEST"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.formatShow(), c.want);
}

// The angle-bracket POSIX form names a zone three hours east "+03"; that name is kept verbatim
// rather than rewritten as "+0300".
TEST_F(LocalZone, NumericAbbreviationIsUsedAsIs) {
  setTz("<+03>-3");
  const Time t = Time::parseRfc3339("2024-01-15T10:00:00+03:00").value();
  EXPECT_EQ(t.zone().name, "+03");
  EXPECT_EQ(t.formatShow(), "2024-01-15 10:00:00 +03");
}

// The round trip works because formatRfc3339 writes all nine fraction digits when needed, and
// parsing finds the same local offset at the same instant, so the zone name comes back.
TEST_F(LocalZone, NowIsLocalAndRoundTrips) {
  // time() may read a coarser clock that lags a tick behind, so bracket
  // with the same clock that nowLocal reads.
  timespec before{}, after{};
  clock_gettime(CLOCK_REALTIME, &before);
  const Time now = Time::nowLocal();
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(now.unixSeconds(), before.tv_sec);
  EXPECT_LE(now.unixSeconds(), after.tv_sec);
  std::tm tm{};
  const std::time_t s = now.unixSeconds();
  localtime_r(&s, &tm);
  EXPECT_EQ(now.zone().offset, tm.tm_gmtoff);
  EXPECT_EQ(now.zone().name, tm.tm_zone);

  const Time back = Time::parseRfc3339(now.formatRfc3339().value()).value();
  EXPECT_EQ(back, now);
  EXPECT_EQ(back.zone().name, now.zone().name);
  EXPECT_EQ(back.formatShow(), now.formatShow());
}

// Equality ignores zone names but not offsets or nanoseconds.
TEST(TimeEquality, ComparesInstantAndOffset) {
  const Time a = Time::fromUnix(1, 5, Zone::utc());
  EXPECT_EQ(a, Time::fromUnix(1, 5, Zone{0, ""}));
  EXPECT_NE(a, Time::fromUnix(1, 6, Zone::utc()));
  EXPECT_NE(a, Time::fromUnix(1, 5, Zone{3600, "CET"}));
}

}  // namespace
}  // namespace vorl::timeutil
