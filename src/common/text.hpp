#pragma once
// Small text helpers shared by every module: UTF-8 decoding and encoding with
// the usual replacement rules, white-space trimming in the Unicode sense,
// joining, and the double-quoted escaped form in which messages show a text
// exactly. ASCII-only helpers (hexadecimal digits, letter case) live in
// ascii.hpp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorl::text {

inline constexpr char32_t kRuneError = 0xFFFD;

// What the first byte of a UTF-8 sequence says: how many bytes the sequence
// takes, and the range its second byte must lie in, which rules out overlong
// forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
// (after F4); its other bytes lie in 80..BF. The length is 0 for a byte that
// begins no sequence of two bytes or more.
struct Utf8Lead {
  std::size_t len;
  unsigned lo, hi;
};
constexpr Utf8Lead utf8Lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return {3, c == 0xE0 ? 0xA0u : 0x80u, c == 0xED ? 0x9Fu : 0xBFu};
  if (c >= 0xF0 && c <= 0xF4) return {4, c == 0xF0 ? 0x90u : 0x80u, c == 0xF4 ? 0x8Fu : 0xBFu};
  return {0, 0, 0};
}

// Decodes the UTF-8 character that begins at s[0]. Returns the character and
// the number of bytes it takes. A byte that does not begin a valid, shortest
// form, non-surrogate character decodes as {kRuneError, 1}; an empty input as
// {kRuneError, 0}.
struct Rune {
  char32_t value;
  std::size_t size;
};
Rune decodeRune(std::string_view s);

// Decodes the character that ends at the end of s (same rules, backwards).
Rune decodeLastRune(std::string_view s);

// Writes the UTF-8 form of r (one to four bytes) at dst and returns the
// position after it. Surrogates and values above U+10FFFF, which have no
// UTF-8 form, are written as U+FFFD.
inline char* encodeRune(char32_t r, char* dst) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    *dst++ = static_cast<char>(r);
  } else if (r < 0x800) {
    *dst++ = static_cast<char>(0xC0 | (r >> 6));
    *dst++ = static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    *dst++ = static_cast<char>(0xE0 | (r >> 12));
    *dst++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (r & 0x3F));
  } else {
    *dst++ = static_cast<char>(0xF0 | (r >> 18));
    *dst++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *dst++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *dst++ = static_cast<char>(0x80 | (r & 0x3F));
  }
  return dst;
}

// Appends the UTF-8 form of r to out (as encodeRune writes it).
void appendRune(std::string& out, char32_t r);

// True for the characters that count as white space: tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0 and the
// Unicode space separators (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool isSpace(char32_t r);

// s without leading and trailing white space (in the sense of isSpace).
std::string_view trimSpace(std::string_view s);

// s without every line feed at its end; nothing else is removed.
std::string_view trimTrailingNewlines(std::string_view s);

// Appends the parts to out with sep between each two of them.
void appendJoined(std::string& out, std::span<const std::string> parts, std::string_view sep);
// The length of parts joined by sep.
std::size_t joinedSize(std::span<const std::string> parts, std::string_view sep);

// The parts with sep between each two of them.
std::string join(std::span<const std::string> parts, std::string_view sep);

// s with each byte that does not begin a valid UTF-8 character replaced by
// U+FFFD.
std::string toValidUtf8(std::string_view s);

// The double-quoted form of s: `"` and `\` escaped with a backslash, control
// characters as \a \b \f \n \r \t \v or \xHH, other non-printable characters
// as \uHHHH or \UHHHHHHHH, bytes that are not valid UTF-8 as \xHH, and every
// other character unchanged.
std::string quote(std::string_view s);

// s as one word for a POSIX shell: unchanged when it holds only letters,
// digits and `@%+=:,./_-` (and is not empty), else in single quotes, with
// each `'` written as `'\''`.
std::string shellQuote(std::string_view s);

// True when r is a printable character (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool isPrint(char32_t r);

}  // namespace vorl::text
