#include "json/writer.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::json {

namespace {

// True for the ASCII bytes copied as they are: printable, not `"` or `\`,
// and none of the HTML-sensitive <, > and &.
constexpr bool plain_ascii(unsigned char b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

void append_u00(std::string& out, unsigned char b) {
  out += "\\u00";
  ascii::append_hex(out, b, 2);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t start = 0;  // beginning of the run of bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (plain_ascii(b)) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(s, start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: append_u00(out, b);  // other controls and < > &
      }
      ++i;
      start = i;
      continue;
    }
    const text::Rune r = text::decode_rune(s.substr(i));
    if (r.value == text::kRuneError && r.size == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (r.value == 0x2028 || r.value == 0x2029) {
      out.append(s, start, i - start);
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;  // valid non-ASCII character: part of the run
  }
  out.append(s, start, i - start);
  out.push_back('"');
}

}  // namespace vorl::json
