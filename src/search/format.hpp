#pragma once
// The output of `vorl search`: blocks of text for people, JSON Lines for
// programs.
//
// A text block per session (blocks apart by one empty line):
//
//   3f2a9c1b7d4e  2026-12-16  claude-code  Add retry
//     prompt: …the client should retry failed requests when the server…
//     test output: FAIL retry_test
//
// The heading holds the short commit name, the date of the session's
// timestamp ("-" without one), its agent ("-" without one), a parenthesis
// saying which session of how many it is when the note holds several and
// "not on a branch" when no branch reaches the commit, and the first line of
// the stored commit message; two spaces stand between them. Then one line per
// field that matched: two spaces, the field's label, a colon, a space and the
// match in its context (snippet.hpp). A match that crosses line feeds
// continues on further lines, indented to where the context began.
//
// A JSON object per session, on a line of its own:
//
//   {"commit":"<full name>","index":0,"sessions":1,
//    "timestamp":"2026-12-16T22:40:05+01:00","agent":"claude-code",
//    "author":"Ada <ada@example.com>","subject":"Add retry","on_branch":true,
//    "fields":["prompt","test_output"],
//    "matches":{"prompt":[[17,22]],"test_output":[[0,4],[30,34]]}}
//
// "index" is the session's place in its note, from 0; "timestamp" is null
// when the session has none; "matches" gives each field's matches as
// [begin, end) byte offsets into the field's text (its JSON string decoded,
// bytes that are not UTF-8 replaced by U+FFFD).
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "search/search.hpp"

namespace vorl::search {

// How matches are marked in text output. Without `raw`, they are not marked.
// With it, `open` and `close` are written around each match through `raw`,
// which writes bytes to the stream as they are (the stream itself may be
// escaping the notes' texts for a terminal).
struct Marker {
  std::string_view open;
  std::string_view close;
  void (*raw)(std::ostream& out, std::string_view bytes) = nullptr;
};

// The marks of a terminal: bold red, as grep marks matches.
inline constexpr std::string_view kTerminalMarkOpen = "\x1b[1;31m";
inline constexpr std::string_view kTerminalMarkClose = "\x1b[0m";

// Writes the text blocks of `hits`.
void writeText(std::ostream& out, std::span<const Hit> hits, const Marker& marker);

// Appends the JSON line of `hit` (with its line feed).
void appendJson(std::string& out, const Hit& hit);

}  // namespace vorl::search
