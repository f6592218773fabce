/*
 * Refuses a date text unless every piece of it is something git's date reader understands, with
 * one "not a date" message for every failure. checkDate trims ASCII white space and accepts "@"
 * followed by seconds. It then scans the rest: letter runs must be known words. Digits joined by a
 * single kind of separator go to validNumberGroup, which checks them as a time, a numeric date or
 * a bare number. Numeric dates are range-checked, taking leap years into account.
 */
#include "search/date.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::search {

namespace {

// The words of git's relative and named dates, compared without letter case
// and with a plural "s" taken off.
constexpr std::array<std::string_view, 63> kWords = {
    "january",   "february", "march",    "april",     "may",   "june", "july",   "august",    "september",
    "october",   "november", "december", "jan",       "feb",   "mar",  "apr",    "jun",       "jul",
    "aug",       "sep",      "sept",     "oct",       "nov",   "dec",  "sunday", "monday",    "tuesday",
    "wednesday", "thursday", "friday",   "saturday",  "sun",   "mon",  "tue",    "tues",      "wed",
    "thu",       "thur",     "thurs",    "fri",       "sat",   "sec",  "second", "min",       "minute",
    "hour",      "day",      "week",     "fortnight", "month", "year", "ago",    "yesterday", "today",
    "now",       "noon",     "midnight", "tea",       "last",  "am",   "pm",     "utc",       "gmt"};

// Number names git reads ("two weeks ago").
constexpr std::array<std::string_view, 11> kNumberNames = {"zero", "one",   "two",   "three", "four", "five",
                                                           "six",  "seven", "eight", "nine",  "ten"};

bool knownWord(std::string word) {
  word = ascii::toLower(word);
  const auto in = [](std::string_view w, auto& list) {
    for (const std::string_view k : list) {
      if (k == w) return true;
    }
    return false;
  };
  // The ISO letters "t" and "z" pass on their own. A trailing "s" is dropped only to match kWords,
  // so "weeks" passes but "twos" does not.
  if (in(word, kWords) || in(word, kNumberNames) || word == "z" || word == "t") return true;
  return word.size() > 1 && word.back() == 's' && in(std::string_view(word).substr(0, word.size() - 1), kWords);
}

std::optional<std::int64_t> number(std::string_view s) {
  // At most 10 digits are accepted, so "@" seconds above 9999999999 are refused. A sign is handled
  // by the caller.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (!ascii::isDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDay(std::int64_t y, std::int64_t m, std::int64_t d) {
  // February is given 29 days here, and the next line refuses the 29th outside leap years, so
  // 2023-02-29 fails.
  constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[static_cast<std::size_t>(m - 1)]) return false;
  return !(m == 2 && d == 29 && !leapYear(y));
}

// Three numbers joined by '-', '/' or '.': a year first (Y-M-D), or last
// (D.M.Y or M/D/Y, either will do).
bool validNumericDate(const std::vector<std::string_view>& parts) {
  const auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return false;
  if (parts[0].size() == 4) return validDay(*a, *b, *c);
  // With the year last, both readings are tried: "13/1/2024" passes as 13 January and "1/13/2024"
  // as January 13. "1-2-3" has no four-digit part and fails.
  if (parts[2].size() == 4) return validDay(*c, *b, *a) || validDay(*c, *a, *b);
  return false;
}

// Two or three numbers joined by ':': hours, minutes and seconds.
bool validTime(const std::vector<std::string_view>& parts) {
  const auto h = number(parts[0]), m = number(parts[1]);
  // With only two parts, seconds count as 0. Seconds may reach 60.
  const auto s = parts.size() == 3 ? number(parts[2]) : std::optional<std::int64_t>(0);
  return h && m && s && *h < 24 && *m < 60 && *s <= 60;
}

// A run of digits and the separators between them ("2024-05-01",
// "14:00:00", "+0100", "3"), checked as what its separators make it.
bool validNumberGroup(std::string_view group) {
  std::vector<std::string_view> parts;
  char separator = 0;
  std::size_t start = 0;
  // The loop runs one index past the end so that the last part is pushed. Each non-digit must
  // equal the first separator seen, so "2024-05:01" fails.
  for (std::size_t i = 0; i <= group.size(); ++i) {
    if (i < group.size() && ascii::isDigit(group[i])) continue;
    parts.push_back(group.substr(start, i - start));
    if (i < group.size()) {
      if (separator != 0 && separator != group[i]) return false;
      separator = group[i];
    }
    start = i + 1;
  }
  for (const std::string_view p : parts) {
    if (p.empty()) return false;
  }
  // A single run of digits, such as "3", "2024" or the "0100" of "+0100", is accepted as it is.
  if (parts.size() == 1) return true;
  if (separator == ':') return parts.size() <= 3 && validTime(parts);
  // Two parts joined by '-', as in "2024-05", match neither rule and fail.
  if (parts.size() == 3 && (separator == '-' || separator == '/' || separator == '.')) return validNumericDate(parts);
  return false;
}

}  // namespace

Status checkDate(std::string_view text) {
  const auto bad = [&] { return fail("not a date: " + text::quote(text)); };
  // Only ASCII white space is taken off: git reads the date as given, and
  // other spaces are not what a date holds.
  std::string_view t = text;
  // Only ASCII white space counts as blank here: space, tab, newline, vertical tab, form feed and
  // carriage return.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  if (t.empty()) return bad();
  // "@" must be followed by 1 to 10 digits and nothing else, so "@" and "@12x" fail.
  if (t[0] == '@') return number(t.substr(1)) ? Status{} : bad();

  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == ',' || c == '\t') {
      ++i;
    } else if (ascii::isAlpha(c)) {
      std::size_t j = i;
      while (j < t.size() && ascii::isAlpha(t[j])) ++j;
      if (!knownWord(std::string(t.substr(i, j - i)))) return bad();
      i = j;
      if (i < t.size() && t[i] == '.') ++i;  // "Sept."
    } else if (ascii::isDigit(c) || ((c == '+' || c == '-') && i + 1 < t.size() && ascii::isDigit(t[i + 1]))) {
      if (!ascii::isDigit(c)) ++i;  // the sign of a zone
      std::size_t j = i;
      // A separator joins the group only when a digit follows it. So "3pm" stops at the letter,
      // and the '-' of "2024-" is left to be refused as an unknown character.
      while (j < t.size() && (ascii::isDigit(t[j]) || ((t[j] == '-' || t[j] == '/' || t[j] == '.' || t[j] == ':') &&
                                                       j + 1 < t.size() && ascii::isDigit(t[j + 1])))) {
        ++j;
      }
      if (!validNumberGroup(t.substr(i, j - i))) return bad();
      i = j;
    } else {
      return bad();
    }
  }
  return {};
}

}  // namespace vorl::search
