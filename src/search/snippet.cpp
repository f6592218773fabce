/*
 * Moves through UTF-8 text by characters and repairs invalid bytes. back and forward step one
 * decoded sequence at a time and count a byte that decodes to nothing as one; makeSnippet uses
 * them to cut the line around a match. validPrefix lets repairUtf8 skip the copy when the text is
 * valid.
 */
#include "search/snippet.hpp"

#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace vorl::search {

namespace {

// The position `n` characters before `pos`, not before `limit`.
std::size_t back(std::string_view text, std::size_t pos, std::size_t limit, std::size_t n) {
  while (n > 0 && pos > limit) {
    const auto r = text::decodeLastRune(text.substr(limit, pos - limit));
    // A size of 0 still moves one byte, so the loop always advances.
    pos -= r.size == 0 ? 1 : r.size;
    --n;
  }
  return pos;
}

// The position `n` characters after `pos`, not after `limit`.
std::size_t forward(std::string_view text, std::size_t pos, std::size_t limit, std::size_t n) {
  while (n > 0 && pos < limit) {
    const auto r = text::decodeRune(text.substr(pos, limit - pos));
    pos += r.size == 0 ? 1 : r.size;
    --n;
  }
  return pos;
}

// The length of the valid UTF-8 prefix of s.
std::size_t validPrefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: the common case.
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      // memcpy reads eight bytes at any alignment; the mask gives zero only when no byte has its
      // top bit set.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto r = text::decodeRune(s.substr(i));
    // Only a failed decode of one byte or none ends the prefix; a kRuneError of greater size
    // passes as a character.
    if (r.value == text::kRuneError && r.size <= 1) return i;
    i += r.size;
  }
  return i;
}

}  // namespace

std::string_view repairUtf8(std::string_view s, std::string& buffer) {
  if (validPrefix(s) == s.size()) return s;
  buffer = text::toValidUtf8(s);
  return buffer;
}

std::string dateOf(const timeutil::Time& t) {
  if (t.isZero()) return "-";
  return t.formatShow().substr(0, 10);
}

std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

Snippet makeSnippet(std::string_view text, Span m) {
  Snippet s;
  // Searching back from m.begin - 1 makes a match that starts right after a line feed begin a new
  // line: in "ab\ncd" with {3, 3}, lineStart is 3 and before is empty.
  const std::size_t lineStart = m.begin == 0 ? 0 : text.rfind('\n', m.begin - 1) + 1;  // npos + 1 == 0
  const std::size_t from = back(text, m.begin, lineStart, kContextChars);
  if (from > lineStart) s.before = kEllipsis;
  s.before.append(text.substr(from, m.begin - from));

  const std::size_t matchEnd = forward(text, m.begin, m.end, kMatchChars);
  s.match = text.substr(m.begin, matchEnd - m.begin);
  if (matchEnd < m.end) {
    s.after = kEllipsis;
    return s;
  }

  // Because the search starts at m.end, a match that ends with a line feed takes the next line as
  // its after.
  std::size_t lineEnd = text.find('\n', m.end);
  if (lineEnd == std::string_view::npos) lineEnd = text.size();
  const std::size_t to = forward(text, m.end, lineEnd, kContextChars);
  s.after = text.substr(m.end, to - m.end);
  if (to < lineEnd) s.after += kEllipsis;
  return s;
}

}  // namespace vorl::search
