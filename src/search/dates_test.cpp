// Which texts read as dates, as the user types them for --since and
// --until.
#include "search/dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorl::search {
namespace {

TEST(ReadableDate, Table) {
  for (const std::string date :
       {"2026-12-01", "2026-12-01 14:00 +0100", "2026-12-01T14:00:00Z", "12.05.2026", "2 weeks ago", "2.weeks.ago",
        "yesterday", "Yesterday noon", "1 Dec 2026", "last friday", "three days ago", "1714557600", "@1714557600",
        "Mon, 1 Dec 2026 10:00:00 GMT"}) {
    EXPECT_TRUE(readableDate(date)) << date;
  }
  // A word git does not know would be skipped, and the date read as another.
  for (const std::string other : {"", "   ", "yesterdy", "garbage date", "2 weeks agoo", "tomorrow", "2026-12-01;",
                                  "next week", "\xc3\xa9t\xc3\xa9", "10:00 o'clock"}) {
    EXPECT_FALSE(readableDate(other)) << other;
  }
}

}  // namespace
}  // namespace vorl::search
