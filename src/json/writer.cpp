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

void Builder::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!hasMember_.empty()) {
    if (hasMember_.back()) out_.push_back(',');
    hasMember_.back() = true;
  }
}

Builder& Builder::open(char c) {
  separate();
  out_.push_back(c);
  hasMember_.push_back(false);
  return *this;
}

Builder& Builder::close(char c) {
  out_.push_back(c);
  hasMember_.pop_back();
  return *this;
}

Builder& Builder::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

Builder& Builder::string(std::string_view s) {
  separate();
  appendQuoted(out_, s);
  return *this;
}

Builder& Builder::integer(std::int64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}

Builder& Builder::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Builder& Builder::null() {
  separate();
  out_ += "null";
  return *this;
}

Builder& Builder::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

}  // namespace vorl::json
