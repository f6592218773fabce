/*
 * Tests checkDate on texts git reads as dates and on texts git would read as now, checking the
 * exact error message for each.
 */
#include "search/date.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vorl::search {
namespace {

TEST(CheckDate, AcceptsWhatGitReadsAsADate) {
  for (const std::string_view text :
       {"2024-05-01", "2024-02-29", "2024-05-01 14:00:00 +0100", "2024-05-01T14:00Z", "2024-05-01T14:00:00+01:00",
        "01.05.2024", "5/1/2024", "@1700000000", "2 weeks ago", "two weeks ago", "yesterday", "last friday 3pm",
        "May 1", "Sept. 3, 2024", "1 year 2 months ago", " now "}) {
    EXPECT_TRUE(checkDate(text)) << text;
  }
}

TEST(CheckDate, RefusesTextGitWouldReadAsNow) {
  // Each of these must fail. "2024-05" has two parts, "1-2-3" has no four-digit year, "2023-02-29"
  // falls outside a leap year, and "next" is an unknown word.
  for (const std::string_view text : {"", " ", "foo", "2023-13-45", "2023-02-29", "2024-05-01 25:00", "12:61",
                                      "2024-05", "next week", "1-2-3", "@", "@12x", "2 weeks ago; rm", "$(date)"}) {
    const auto r = checkDate(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "not a date: \"" + std::string(text) + "\"");
  }
  // Only ASCII white space is taken off a date; another space is named.
  EXPECT_EQ(checkDate("yesterday\u3000").error().message(), "not a date: \"yesterday\\u3000\"");
}

}  // namespace
}  // namespace vorl::search
