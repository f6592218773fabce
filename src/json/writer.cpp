#include "json/writer.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "json/scan.hpp"

namespace vorl::json {

namespace {

// The bytes that end a run copied as it is: `"` and `\`, controls, the
// HTML-sensitive <, > and &, and the first byte of non-ASCII text (checked
// character by character for invalid UTF-8 and U+2028/U+2029).
constexpr unsigned kWriteStops = scan::Quote | scan::Backslash | scan::Control | scan::NonAscii | scan::Html;

void appendU00(std::string& out, unsigned char b) {
  out += "\\u00";
  ascii::appendHex(out, b, 2);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* const end = s.data() + s.size();
  const char* run = s.data();  // first byte not yet copied
  const char* p = run;
  for (;;) {
    p = scan::find<kWriteStops>(p, end);
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      out.append(run, p);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendU00(out, b);  // other controls and < > &
      }
      run = ++p;
      continue;
    }
    const text::Rune r = text::decodeRune(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (r.value == text::kRuneError && r.size == 1) {
      out.append(run, p);
      out += "\\ufffd";
      run = ++p;
      continue;
    }
    if (r.value == 0x2028 || r.value == 0x2029) {
      out.append(run, p);
      out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
      p += r.size;
      run = p;
      continue;
    }
    p += r.size;  // valid non-ASCII character: part of the run
  }
  out.append(run, end);
  out.push_back('"');
}

}  // namespace vorl::json
