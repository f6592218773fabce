#pragma once
// The reading layout of a session note, used by `vorl show`.
#include <iosfwd>
#include <string>
#include <string_view>

#include "session/session.hpp"

namespace vorl::cli {

// Writes the session's fields, one labelled line or indented section each.
void printSession(std::ostream& w, const session::Session& s);

// s with two spaces before its first line and after every line feed; each
// byte that does not begin a valid UTF-8 character becomes U+FFFD. Empty
// input gives empty output.
std::string indent(std::string_view s);

}  // namespace vorl::cli
