/*
 * Decodes UTF-8 one character at a time from either end, and builds text operations on that:
 * trimming Unicode white space, joining strings, replacing invalid bytes, and quoting for a shell
 * or as an escaped double-quoted literal. decodeRune is the single validator. decodeLastRune,
 * trimSpace, toValidUtf8 and quote all step through text by the size it returns, and an invalid
 * byte comes back as kRuneError with size 1, so their loops move past it.
 */
#include "common/text.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace vorl::text {

namespace {

// An inclusive range of code points; isPrint's lower_bound on hi assumes the table's ranges ascend
// and do not overlap.
struct CodeRange {
  char32_t lo;
  char32_t hi;
};

#include "common/unicode_tables.inc"

// Continuation bytes are 10xxxxxx.
bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Returns the character at the start of s and its byte count: size 0 only for empty input,
// kRuneError with size 1 for an invalid or truncated sequence. For example, C3 A9 gives len 2,
// value 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9 with size 2.
Rune decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  const Utf8Lead lead = utf8Lead(b0);
  if (lead.len == 0 || s.size() < lead.len) return {kRuneError, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  // Only the second byte is checked against the range utf8Lead gives for this lead byte; the later
  // bytes need only the 10xxxxxx form.
  if (b1 < lead.lo || b1 > lead.hi) return {kRuneError, 1};
  // The lead byte's value bits lie below its length prefix (110, 1110, 11110).
  char32_t value = b0 & (0x7Fu >> lead.len);
  value = (value << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < lead.len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isCont(b)) return {kRuneError, 1};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, lead.len};
}

// For example, 'a' followed by a stray A9 walks back to the 'a', which decodes with size 1, and 0
// + 1 != 2 yields kRuneError with size 1; "aé" walks back to C3 and decodes é, ending at 3.
Rune decodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const std::size_t end = s.size();
  // Walk back over at most three continuation bytes to the lead byte, then
  // accept only if the character decoded from there ends exactly at the end.
  std::size_t start = end - 1;
  // Clamps the walk so it stops at index 0 and never goes more than three steps back.
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && isCont(static_cast<unsigned char>(s[start]))) --start;
  const Rune r = decodeRune(s.substr(start));
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

void appendRune(std::string& out, char32_t r) {
  char buf[4];
  out.append(buf, encodeRune(r, buf));
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // ASCII bytes are tested directly; only a byte of a multi-byte character is
  // decoded, so the common case costs a byte comparison per end.
  const auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    const Rune r = decodeRune(s);
    if (!isSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    const Rune r = decodeLastRune(s);
    if (!isSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string_view trimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// There is one separator fewer than there are parts; the empty check keeps parts.size() - 1 from
// wrapping. For example, {"a", "bc"} with ", " gives 2 + 3 = 5.
std::size_t joinedSize(std::span<const std::string> parts, std::string_view sep) {
  std::size_t n = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const std::string& p : parts) n += p.size();
  return n;
}

void appendJoined(std::string& out, std::span<const std::string> parts, std::string_view sep) {
  // One allocation of the exact size: joined texts can run to megabytes.
  out.reserve(out.size() + joinedSize(parts, sep));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  appendJoined(out, parts, sep);
  return out;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy a run of ASCII bytes at once.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    const Rune r = decodeRune(s.substr(i));
    // Only size 1 marks a bad byte, which becomes one encoded kRuneError; a well-formed multi-byte
    // character is copied as its own bytes.
    if (r.value == kRuneError && r.size == 1) {
      appendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto* end = std::end(kPrintableRanges);
  // First range whose upper bound is not below r.
  const auto* it = std::lower_bound(std::begin(kPrintableRanges), end, r,
                                    [](const CodeRange& cr, char32_t v) { return cr.hi < v; });
  // A code point between two ranges lands on the next range, whose lo is above it, so it is not
  // printable.
  return it != end && it->lo <= r;
}

// A non-empty string of these characters stays as it is; anything else goes in single quotes, with
// each ' written as '\''. For example, it's becomes 'it'\''s', and an empty string becomes ''.
std::string shellQuote(std::string_view s) {
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const Rune r = decodeRune(s.substr(i));
    const auto byte = static_cast<unsigned char>(s[i]);
    const std::size_t width = r.size;
    if (r.value == kRuneError && width == 1) {
      out += "\\x";
      ascii::appendHex(out, byte, 2);
    } else if (r.value == '"' || r.value == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.value));
    } else if (isPrint(r.value)) {
      out.append(s.substr(i, width));
    } else {
      switch (r.value) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r.value < 0x20 || r.value == 0x7F) {
            out += "\\x";
            ascii::appendHex(out, r.value, 2);
          } else if (r.value < 0x10000) {
            out += "\\u";
            ascii::appendHex(out, r.value, 4);
          } else {
            out += "\\U";
            ascii::appendHex(out, r.value, 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

}  // namespace vorl::text
