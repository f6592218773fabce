#pragma once
// Showing the texts of notes: a match in its context (the line it stands on,
// cut to a readable width; a match that crosses line feeds brings every line
// it touches), the UTF-8 repair `vorl show` makes, and dates.
#include <cstddef>
#include <string>
#include <string_view>

#include "search/matcher.hpp"
#include "timeutil/time.hpp"

namespace vorl::search {

// At most this many characters of the line are kept before and after the
// match, and this many of the match itself.
inline constexpr std::size_t kContextChars = 40;
inline constexpr std::size_t kMatchChars = 100;

// The ellipsis that stands where a line or a match was cut (U+2026).
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

struct Snippet {
  std::string before;  // the line up to the match; starts with the ellipsis when cut
  std::string match;   // the match, at most kMatchChars characters
  std::string after;   // the line after the match; ends with the ellipsis when cut,
                       // and is the ellipsis alone when the match was cut
  bool operator==(const Snippet&) const = default;
};

// The context of the match `m` in `text`. Characters are counted as UTF-8
// sequences (a byte that begins none counts as one), so no cut splits a
// character. `m` must lie within `text`.
Snippet makeSnippet(std::string_view text, Span m);

// `s` with each byte that does not begin a valid UTF-8 character replaced by
// U+FFFD, as `vorl show` writes it: `s` itself when it is valid, else the
// repaired text stored in `buffer`.
std::string_view repairUtf8(std::string_view s, std::string& buffer);

// The date part of a timestamp in its own zone ("2026-12-16"), or "-" for the zero
// time.
std::string dateOf(const timeutil::Time& t);

// `s` with every line feed made a space: for texts that must stay on one
// line of output.
std::string oneLine(std::string_view s);

}  // namespace vorl::search
