#pragma once
// ASCII helpers: character classes, hexadecimal digits and letter case. Names in
// formats and protocols (JSON keys, HTTP header names, HTML tag names, number
// prefixes) compare without regard to ASCII letter case only, whatever the
// locale, so nothing here consults <cctype>.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorl::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAlpha(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// The value of the hexadecimal digit c (either case), or -1 when c is none.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for 0-9 and a-f, the digits git writes object names with.
constexpr bool isLowerHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

enum class HexCase : std::uint8_t { Lower, Upper };

// Appends the `digits` lowest hexadecimal digits of v, most significant
// first.
inline void appendHex(std::string& out, std::uint64_t v, int digits, HexCase letters = HexCase::Lower) {
  const char* table = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(table[(v >> shift) & 0xF]);
}

constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// s with its ASCII capital letters made small; other bytes unchanged.
inline std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

// True when a and b are equal without regard to ASCII letter case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

}  // namespace vorl::ascii
