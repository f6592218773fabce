#pragma once
// Writing JSON strings in the stored note's form.
#include <string>
#include <string_view>

namespace vorl::json {

// Appends s to out as a double-quoted JSON string: `"` and `\` escaped with a
// backslash; \b \f \n \r \t for those controls and \u00xx for the other bytes
// below 0x20; <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 as
// \u2028 and \u2029; each byte that is not part of valid UTF-8 as \ufffd;
// everything else copied unchanged.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace vorl::json
