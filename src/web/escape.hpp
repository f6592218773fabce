#pragma once
// Escaping and unescaping of text for the places it goes: HTML text and
// quoted attribute values, the path of a link, a Location header, and the
// percent-decoding of a request target.
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vorl::web {

// Text escaping: & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, and
// NUL becomes U+FFFD.
std::string escapeText(std::string_view s);

// The same escaping, appended to out.
void appendEscapedText(std::string& out, std::string_view s);

// The number of bytes escapeText(s) would produce.
std::size_t escapedTextSize(std::string_view s);

// s with every byte for which `keep` is false written as %XX (upper- or
// lower-case hexadecimal).
std::string percentEncode(std::string_view s, bool (*keep)(unsigned char), bool upperHex);

// Normalises a text as the path part of a URL: ASCII letters and digits,
// "-._~", the reserved characters "!#$&*+,/:;=?@[]" and "%" stay; every other
// byte (controls, space, quotes, "'", "(", ")", "<", ">", bytes >= 0x80, ...)
// is written as %xx with lowercase hexadecimal digits.
std::string urlPathNormalize(std::string_view s);

// Escapes a decoded path for a Location header: RFC 3986 path characters stay,
// every other byte becomes %XX.
std::string escapePath(std::string_view p);

// Decodes %xx escapes; fails on a malformed escape.
Result<std::string> percentDecode(std::string_view s);

}  // namespace vorl::web
