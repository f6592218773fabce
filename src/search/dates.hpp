#pragma once
// Whether a date the user typed is one: git reads dates leniently, skipping
// words it does not know, so that a misspelt date ("yesterdy") is read as
// another one (often as now) instead of being refused.
#include <string_view>

namespace vorl::search {

// Whether `text` reads as a date in the words git reads dates in: numbers
// and the separators of written dates and times ("2026-12-01", "14:00",
// "+0100", "12.05.2026", "@1714557600"), and only words that git's date reading knows
// (month and day names, units with "ago", "yesterday", "noon", zone names).
bool readableDate(std::string_view text);

}  // namespace vorl::search
