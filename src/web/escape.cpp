/*
 * Escapes text for HTML and percent-encodes or decodes URL parts. Each text byte either maps,
 * through one switch, to an entity or stays as it is. escapedTextSize counts the output so that
 * escapeText can reserve exactly that much. percentEncode applies a caller's keep predicate, with
 * urlKeeps and pathKeeps as the two sets used here.
 */
#include "web/escape.hpp"

#include "common/ascii.hpp"

namespace vorl::web {

namespace {

// The replacement of one byte in text, or nullptr when it stands as it is.
const char* textEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '\0': return "\xEF\xBF\xBD";
    default: return nullptr;
  }
}

// True for ASCII letters and digits and the bytes of `others`.
bool alnumOr(unsigned char c, std::string_view others) {
  return ascii::isAlnum(static_cast<char>(c)) || others.find(static_cast<char>(c)) != std::string_view::npos;
}

bool urlKeeps(unsigned char c) { return alnumOr(c, "-._~!#$&*+,/:;=?@[]%"); }

bool pathKeeps(unsigned char c) { return alnumOr(c, "-._~!$&'()*+,;=:@/"); }

}  // namespace

void appendEscapedText(std::string& out, std::string_view s) {
  // Runs of bytes that need no escaping are copied in one go.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* e = textEntity(s[i]);
    if (e == nullptr) continue;
    // Copies the run before the escaped byte, then the entity; start then points just past that
    // byte.
    out.append(s.data() + start, i - start);
    out += e;
    start = i + 1;
  }
  // Appends the tail after the last escaped byte, or the whole input if nothing was escaped.
  out.append(s.data() + start, s.size() - start);
}

std::size_t escapedTextSize(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s) {
    // The byte itself is already counted in s.size(), so each entity adds its length minus one.
    // For "<b>&" that gives 4 + 3 + 3 + 4 = 14.
    if (const char* e = textEntity(c)) n += std::char_traits<char>::length(e) - 1;
  }
  return n;
}

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(escapedTextSize(s));
  appendEscapedText(out, s);
  return out;
}

std::string percentEncode(std::string_view s, bool (*keep)(unsigned char), bool upperHex) {
  const ascii::HexCase letters = upperHex ? ascii::HexCase::Upper : ascii::HexCase::Lower;
  std::string out;
  // This is a lower bound, since every byte not kept grows to three.
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      ascii::appendHex(out, c, 2, letters);
    }
  }
  return out;
}

std::string urlPathNormalize(std::string_view s) { return percentEncode(s, urlKeeps, false); }

std::string escapePath(std::string_view p) { return percentEncode(p, pathKeeps, true); }

Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more bytes after it; "ab%4" fails here, and substr takes whatever remains
    // for the message.
    if (i + 2 >= s.size()) return fail("invalid URL escape " + std::string(s.substr(i, 3)));
    int hi = ascii::hexValue(s[i + 1]);
    int lo = ascii::hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return fail("invalid URL escape " + std::string(s.substr(i, 3)));
    // Two hex digits form one byte; for example, "%2F" gives '/'.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace vorl::web
