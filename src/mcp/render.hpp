#pragma once
// What the tools return, in both forms: sessions as JSON objects with the
// keys of the stored note (the structured result) and in a reading layout
// (the text rendering), and long texts cut to a stated size. All text comes
// out as valid UTF-8: each byte that does not begin a valid character
// becomes U+FFFD, as `vorl show` prints it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "session/session.hpp"

namespace vorl::mcp {

// One session as an object with every key of the stored form (empty texts
// included, so that a schema can require them all; "timestamp" is "" when
// the note had none).
void writeSession(json::Builder& b, const session::Session& s);

// The JSON Schema of what writeSession writes.
std::string_view sessionSchema();

// The sessions in a reading layout: labelled lines, then each text field
// indented under its name; several sessions each under "session N of M".
void appendSessions(std::string& out, std::span<const session::Session> sessions);

// `s` cut to at most `max` bytes: at the end of the last whole line that
// fits when there is one, else at the last character boundary.
struct Clip {
  std::string_view kept;
  bool truncated = false;
};
Clip clip(std::string_view s, std::size_t max);

// Text made safe to hand to a client: every C0 control character but line
// feed, tab and carriage return, DEL, and every C1 control character
// (U+0080..U+009F) written as visible text (\x1b, \u009b), so that terminal
// codes a note holds (git's colour, say) show as what they are and act on
// no terminal. `s` must be valid UTF-8.
std::string visibleControls(std::string_view s);

// The same for the strings of a JSON text as json::Builder writes it
// (control characters escaped as \u00XX, others as UTF-8): each such escape
// or character becomes the visible form above.
std::string visibleControlsInJson(std::string_view json);

}  // namespace vorl::mcp
