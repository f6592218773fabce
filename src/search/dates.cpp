/*
 * Decides whether a typed date is made only of digits, a fixed set of separators and words from
 * the two lists, so that git would skip none of it. readableDate reads letter runs as words
 * checked by knownWord and takes every other character one at a time.
 */
#include "search/dates.hpp"

#include <string>

#include "common/ascii.hpp"

namespace vorl::search {

namespace {

// The words git's date reading knows, in lower case; units also in the
// plural.
constexpr std::string_view kDateWords[] = {
    "jan",       "feb",      "mar",       "apr",     "may",       "jun",      "jul",     "aug",       "sep",
    "sept",      "oct",      "nov",       "dec",     "january",   "february", "march",   "april",     "june",
    "july",      "august",   "september", "october", "november",  "december", "sun",     "mon",       "tue",
    "wed",       "thu",      "fri",       "sat",     "sunday",    "monday",   "tuesday", "wednesday", "thursday",
    "friday",    "saturday", "second",    "sec",     "minute",    "min",      "hour",    "day",       "week",
    "fortnight", "month",    "year",      "ago",     "yesterday", "today",    "now",     "noon",      "midnight",
    "tea",       "am",       "pm",        "last",    "never",     "zero",     "one",     "two",       "three",
    "four",      "five",     "six",       "seven",   "eight",     "nine",     "ten"};

// Zone names and the letters of ISO 8601 ("2026-12-01T10:00Z").
constexpr std::string_view kZoneWords[] = {"t",   "z",   "utc", "gmt", "ut",   "est", "edt",  "cst", "cdt", "mst",
                                           "mdt", "pst", "pdt", "cet", "cest", "eet", "eest", "bst", "ist", "jst"};

bool knownWord(std::string_view word) {
  // The word is lower-cased first, so "Yesterday" and "GMT" match. A trailing "s" is dropped only
  // to match kDateWords, so "weeks" passes but a plural zone name does not.
  const std::string w = ascii::toLower(word);
  const auto in = [](const auto& list, std::string_view x) {
    for (std::string_view k : list) {
      if (k == x) return true;
    }
    return false;
  };
  if (in(kDateWords, w) || in(kZoneWords, w)) return true;
  return w.size() > 1 && w.back() == 's' && in(kDateWords, std::string_view(w).substr(0, w.size() - 1));
}

}  // namespace

bool readableDate(std::string_view text) {
  // This turns true on a digit or a known word, so an empty text or one made only of separators
  // gives false.
  bool something = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (ascii::isAlpha(c)) {
      std::size_t j = i;
      while (j < text.size() && ascii::isAlpha(text[j])) ++j;
      if (!knownWord(text.substr(i, j - i))) return false;
      something = true;
      i = j;
      continue;
    }
    if (c >= '0' && c <= '9') {
      // Digits are neither grouped nor range-checked, so "2026-13-45" passes here.
      something = true;
    } else if (std::string_view(" \t-:/.,+_@").find(c) == std::string_view::npos) {
      // Any other character, such as ';' or an apostrophe, refuses the whole text.
      return false;
    }
    ++i;
  }
  return something;
}

}  // namespace vorl::search
