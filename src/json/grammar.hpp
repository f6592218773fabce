#pragma once
// The small pieces of the JSON grammar that the reader (reader.cpp) and the
// listing's streaming note check (session/note_scan.cpp) both follow, so that
// the two accept exactly the same text. Digits are ascii::isDigit, and the
// UTF-8 that a string's bytes must form is text::utf8Lead.
#include <array>
#include <initializer_list>
#include <utility>

namespace vorl::json::grammar {

// Space, tab, line feed and carriage return: JSON's white space.
constexpr bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> to{};
  for (auto [c, b] : std::initializer_list<std::pair<char, char>>{
           {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}}) {
    to[static_cast<unsigned char>(c)] = b;
  }
  return to;
}();

// The byte that the simple escape \c stands for ('n' gives a line feed), or
// 0 when c begins no simple escape ('u' included).
constexpr char simpleEscape(char c) { return kSimpleEscapes[static_cast<unsigned char>(c)]; }

}  // namespace vorl::json::grammar
