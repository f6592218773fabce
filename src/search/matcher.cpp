/*
 * Implements smart-case detection and the Matcher built on RE2. make turns a Pattern into a
 * compiled RE2, with literal mode and case sensitivity set from the pattern. When a literal fails
 * to compile, it keeps a plain byte string instead, searched with std::search. find dispatches on
 * which of the two the Matcher holds. hasCapital first strips regex syntax with lettersLookedFor
 * and then tests for upper- or title-case letters.
 */
#include "search/matcher.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <functional>

#include "common/ascii.hpp"

#include "common/text.hpp"

namespace vorl::search {

namespace {

// The pattern without what says nothing about the text looked for: the
// letters of escapes, group flags and group names. Text quoted with \Q...\E
// is kept.
std::string lettersLookedFor(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  // Skips a brace group such as {Greek}, or else one whole UTF-8 character such as the L in \pL.
  // An unclosed brace skips to the end of the pattern.
  auto skipBraces = [&] {
    if (i < p.size() && p[i] == '{') {
      const std::size_t close = p.find('}', i);
      i = close == std::string_view::npos ? p.size() : close + 1;
    } else if (i < p.size()) {
      i += text::decodeRune(p.substr(i)).size;
    }
  };
  while (i < p.size()) {
    const char c = p[i];
    // An escape drops both the backslash and its letter, except where a branch below keeps text.
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      i += 2;
      if (e == 'p' || e == 'P') {
        skipBraces();
      } else if (e == 'x') {
        if (i < p.size() && p[i] == '{') {
          skipBraces();
        } else {
          // \x without braces takes two hex digits, which are skipped, so \x41 adds nothing.
          i = std::min(p.size(), i + 2);
        }
      } else if (e == 'Q') {
        // Quoted text is kept as it stands up to \E, or to the pattern's end when \E is missing,
        // as in \Qabc.
        const std::size_t close = p.find("\\E", i);
        const std::size_t stop = close == std::string_view::npos ? p.size() : close;
        out.append(p.substr(i, stop - i));
        i = close == std::string_view::npos ? p.size() : close + 2;
      } else if (static_cast<unsigned char>(e) >= 0x80) {
        // An escaped non-ASCII character stands for itself.
        out += e;
      }
      continue;
    }
    // A group's flag letters and a P<name> are dropped. In (?i:c) the colon stops the flag skip
    // and is kept; it holds no letter, and the c stays.
    if (c == '(' && p.substr(i, 2) == "(?") {
      i += 2;
      if (p.substr(i, 2) == "P<") {
        const std::size_t close = p.find('>', i);
        i = close == std::string_view::npos ? p.size() : close + 1;
        continue;
      }
      while (i < p.size() && (p[i] == 'i' || p[i] == 'm' || p[i] == 's' || p[i] == 'U' || p[i] == '-')) ++i;
      continue;
    }
    // Everything else is kept, including class syntax. [[:upper:]] leaves only lower-case letters,
    // so it counts as no capital.
    out += c;
    ++i;
  }
  return out;
}

// Compiled once on first use and then shared. Lu and Lt are Unicode's upper-case and title-case
// letter categories.
const re2::RE2& capitalLetter() {
  static const re2::RE2 kCapital("[\\p{Lu}\\p{Lt}]");
  return kCapital;
}

}  // namespace

bool hasCapital(std::string_view pattern, bool regex) {
  // Bytes that are not UTF-8 are replaced first, so a stray byte such as 0xff is not taken for a
  // letter.
  const std::string letters = text::toValidUtf8(regex ? lettersLookedFor(pattern) : std::string(pattern));
  return re2::RE2::PartialMatch(letters, capitalLetter());
}

Result<Matcher> Matcher::make(const Pattern& p) {
  if (p.text.empty()) return fail("empty search text");
  // A literal is looked for in texts whose bytes that are not UTF-8 have been
  // replaced, so its own such bytes are replaced the same way.
  const std::string source = p.regex ? p.text : text::toValidUtf8(p.text);
  const bool ignoreCase =
      p.caseMode == CaseMode::Ignore || (p.caseMode == CaseMode::Smart && !hasCapital(source, p.regex));
  re2::RE2::Options options;
  // Failures are reported through ok() and error() instead of being logged.
  options.set_log_errors(false);
  options.set_literal(!p.regex);
  options.set_case_sensitive(!ignoreCase);
  // The StringPiece carries the size, so a pattern holding a zero byte is compiled whole.
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(source.data(), source.size()), options);
  if (!re->ok()) {
    // A literal too long for RE2's memory bound (a pasted log of a
    // megabyte) is still text to look for: it is looked for as bytes.
    if (!p.regex) return Matcher(source, ignoreCase);
    return fail("invalid regular expression: " + re->error());
  }
  return Matcher(std::move(re), ignoreCase);
}

Matcher::Matcher(std::unique_ptr<re2::RE2> re, bool ignoreCase) : re_(std::move(re)), ignoreCase_(ignoreCase) {}
Matcher::Matcher(std::string literal, bool ignoreCase) : literal_(std::move(literal)), ignoreCase_(ignoreCase) {}
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

std::optional<Span> Matcher::find(std::string_view text, std::size_t from) const {
  // from may equal text.size(), so an empty match at the very end can still be found there.
  if (from > text.size()) return std::nullopt;
  if (!re_) {
    const auto same = [this](char a, char b) { return ignoreCase_ ? ascii::toLower(a) == ascii::toLower(b) : a == b; };
    // This search compares bytes exactly, and its result is used only when case is respected.
    const auto hit = std::search(
        text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
        std::boyer_moore_horspool_searcher(literal_.begin(), literal_.end(), std::hash<char>(), std::equal_to<char>()));
    if (!ignoreCase_) {
      if (hit == text.end()) return std::nullopt;
      const auto begin = static_cast<std::size_t>(hit - text.begin());
      return Span{begin, begin + literal_.size()};
    }
    // When case is ignored, a plain search runs with a comparison that folds ASCII letters only;
    // other bytes must be equal.
    const auto folded = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), literal_.begin(),
                                    literal_.end(), same);
    if (folded == text.end()) return std::nullopt;
    const auto begin = static_cast<std::size_t>(folded - text.begin());
    return Span{begin, begin + literal_.size()};
  }
  re2::StringPiece match;
  // Matching runs over the whole text with a start position, so anchors and \b see the bytes
  // before from. UNANCHORED gives the leftmost match at or after from, and only group 0, the whole
  // match, is asked for.
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    return std::nullopt;
  }
  // The match is a view into text, so its offset is the pointer difference.
  const auto begin = static_cast<std::size_t>(match.data() - text.data());
  return Span{begin, begin + match.size()};
}

std::size_t Matcher::nextCharacter(std::string_view text, std::size_t at) {
  // Past the end, one step is enough to end forEach's loop, which runs while from <= size.
  if (at >= text.size()) return at + 1;
  const auto r = text::decodeRune(text.substr(at));
  // A decode of size zero still advances one byte, so the walk cannot stall. Example: at the
  // two-byte é in "abb\xc3\xa9", an empty match at 3 moves from to 5.
  return at + (r.size == 0 ? 1 : r.size);
}

}  // namespace vorl::search
