#pragma once
// What `vorl search` looks for: literal text or a regular expression, with
// letter case respected, ignored, or decided by the text (smart case). Every
// mode runs on RE2, whose automata match in time linear in the text and fold
// letter case by Unicode's simple case folding, so that "été" finds "ÉTÉ".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace re2 {
class RE2;
}

namespace vorl::search {

enum class CaseMode : std::uint8_t {
  Smart,      // ignore case unless the text holds a capital letter
  Ignore,     // -i
  Sensitive,  // --case-sensitive
};

struct Pattern {
  std::string text;
  bool regex = false;
  CaseMode caseMode = CaseMode::Smart;
};

// A match: the byte offsets [begin, end) in the searched text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// True when the pattern text holds a capital letter (Unicode's upper-case and
// title-case letters). In a regular expression, the letters of escapes
// (\S, \pL, \p{Greek}, \x{41}), of group flags ((?U)) and of group names
// ((?P<Name>...)) do not count: they say nothing about the text looked for.
bool hasCapital(std::string_view pattern, bool regex);

class Matcher {
 public:
  // Compiles the pattern. Fails for an empty pattern and for a regular
  // expression that does not compile, with RE2's description of the fault
  // ("missing ): (a"). A literal too large for RE2 is looked for as bytes
  // (ignoring the case of ASCII letters only, when case is ignored).
  static Result<Matcher> make(const Pattern& p);

  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept;
  ~Matcher();

  bool ignoresCase() const { return ignoreCase_; }

  // The leftmost match that begins at or after `from` in `text`, which must
  // be valid UTF-8. Anchors and word boundaries see the whole text, not just
  // the part from `from` on.
  std::optional<Span> find(std::string_view text, std::size_t from = 0) const;

  // Every match in `text`, left to right, none overlapping. An empty match
  // right after the previous match is skipped, and after an empty match the
  // search moves on by one character, so the walk always ends.
  template <class F>
  void forEach(std::string_view text, F&& f) const {
    std::size_t from = 0;
    std::optional<std::size_t> lastEnd;
    while (from <= text.size()) {
      auto m = find(text, from);
      if (!m) return;
      const bool empty = m->begin == m->end;
      if (!(empty && lastEnd && m->begin == *lastEnd)) {
        if (!f(*m)) return;
      }
      lastEnd = m->end;
      from = empty ? nextCharacter(text, m->end) : m->end;
    }
  }

 private:
  Matcher(std::unique_ptr<re2::RE2> re, bool ignoreCase);
  Matcher(std::string literal, bool ignoreCase);
  static std::size_t nextCharacter(std::string_view text, std::size_t at);

  std::unique_ptr<re2::RE2> re_;
  std::string literal_;  // without re_: a literal looked for as bytes
  bool ignoreCase_ = false;
};

}  // namespace vorl::search
