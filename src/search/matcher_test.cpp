#include "search/matcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorl::search {
namespace {

TEST(HasCapital, CountsOnlyLettersLookedFor) {
  const struct {
    std::string pattern;
    bool regex, want;
  } cases[] = {
      {"retry", false, false},
      {"Retry", false, true},
      {"\xc3\xa9t\xc3\xa9", false, false},  // été
      {"\xc3\x89t\xc3\xa9", false, true},   // Été
      {"\xc7\x85", false, true},            // ǅ, a title-case letter
      {"123 !?", false, false},
      {"\\S+\\W\\D\\B", false, true},        // literal: every letter counts
      {"\\S+\\W\\D\\B\\A\\z", true, false},  // regex: escapes say nothing
      {"\\pL\\PN\\p{Greek}\\P{Lu}", true, false},
      {"\\x41\\x{1F600}", true, false},
      {"(?U)a+(?P<Name>b)(?i:c)", true, false},
      {"[[:upper:]]x", true, false},
      {"\\QAbc\\E", true, true},  // quoted text is looked for
      {"\\Qabc", true, false},
      {"a\\.B", true, true},
      {"\xff", false, false},  // not UTF-8: no letter
  };
  for (const auto& c : cases) EXPECT_EQ(hasCapital(c.pattern, c.regex), c.want) << c.pattern;
}

std::optional<Span> firstMatch(const Pattern& p, std::string_view text) {
  auto m = Matcher::make(p);
  EXPECT_TRUE(m.has_value()) << p.text;
  if (!m) return std::nullopt;
  return m->find(text);
}

TEST(Matcher, FindsTheFirstMatch) {
  using enum CaseMode;
  struct Case {
    Pattern p;
    std::string text;
    std::optional<Span> want;
  };
  // Patterns made by a function: GCC 12 at -O3 takes a pattern's string
  // for uninitialised when it is brace-initialised inside the table.
  const auto pat = [](std::string text, bool regex, CaseMode mode) { return Pattern{std::move(text), regex, mode}; };
  const std::vector<Case> cases = {
      {pat("retry", false, Smart), "Add RETRY here", Span{4, 9}},
      {pat("Retry", false, Smart), "add retry, Retry", Span{11, 16}},
      {pat("Retry", false, Ignore), "add retry", Span{4, 9}},
      {pat("retry", false, Sensitive), "RETRY retry", Span{6, 11}},
      {pat("retry", false, Sensitive), "RETRY", std::nullopt},
      // Unicode case folding, both ways.
      {pat("\xc3\xa9t\xc3\xa9", false, Smart), "un \xc3\x89T\xc3\x89", Span{3, 8}},
      {pat("\xce\xb1\xce\xb2\xce\xb3", false, Smart), "\xce\x91\xce\x92\xce\x93", Span{0, 6}},  // αβγ / ΑΒΓ
      // Literal text: regex syntax stands for itself.
      {pat("a.b(", false, Smart), "axb( a.b(", Span{5, 9}},
      {pat("a.b", true, Smart), "axb", Span{0, 3}},
      // Across a line feed.
      {pat("first\nsecond", false, Smart), "the first\nsecond line", Span{4, 16}},
      {pat("first\\s+second", true, Smart), "first\n  second", Span{0, 14}},
      {pat("first.second", true, Smart), "first\nsecond", std::nullopt},  // . stops at a line feed
      {pat("(?s)first.second", true, Smart), "first\nsecond", Span{0, 12}},
      // Anchors see the text's start and end (not multi-line by default).
      {pat("^b", true, Smart), "a\nb", std::nullopt},
      {pat("(?m)^b", true, Smart), "a\nb", Span{2, 3}},
      // A literal with a byte that is not UTF-8 finds the replacement character.
      {pat("x\xffy", false, Smart), "x\xef\xbf\xbdy", Span{0, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(firstMatch(c.p, c.text), c.want) << c.p.text;
}

TEST(Matcher, RefusesBadPatterns) {
  auto empty = Matcher::make({"", false, CaseMode::Smart});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "empty search text");
  auto bad = Matcher::make({"(a", true, CaseMode::Smart});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid regular expression: missing ): (a");
  // Back-references need backtracking, which RE2 does not do.
  EXPECT_FALSE(Matcher::make({"(a)\\1", true, CaseMode::Smart}).has_value());
  // The same text is fine as a literal.
  EXPECT_TRUE(Matcher::make({"(a", false, CaseMode::Smart}).has_value());
}

std::vector<Span> allMatches(const Pattern& p, std::string_view text) {
  auto m = Matcher::make(p);
  EXPECT_TRUE(m.has_value()) << p.text;
  std::vector<Span> out;
  if (m) {
    m->forEach(text, [&](Span s) {
      out.push_back(s);
      return true;
    });
  }
  return out;
}

TEST(Matcher, ForEachWalksEveryMatchOnce) {
  EXPECT_EQ(allMatches({"aa", false, CaseMode::Smart}, "aaaaa"), (std::vector<Span>{{0, 2}, {2, 4}}));
  EXPECT_EQ(allMatches({"x", false, CaseMode::Smart}, "X x"), (std::vector<Span>{{0, 1}, {2, 3}}));
  // Empty matches: one at each character boundary, none right after a match,
  // and the walk steps over whole characters.
  EXPECT_EQ(allMatches({"b*", true, CaseMode::Smart}, "abb\xc3\xa9"), (std::vector<Span>{{0, 0}, {1, 3}, {5, 5}}));
  EXPECT_EQ(allMatches({"$", true, CaseMode::Smart}, ""), (std::vector<Span>{{0, 0}}));
  // The callback stops the walk.
  auto m = Matcher::make({"a", false, CaseMode::Smart});
  ASSERT_TRUE(m.has_value());
  int calls = 0;
  m->forEach("aaa", [&](Span) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(Matcher, WordBoundariesSeeTheTextBeforeTheStart) {
  auto m = Matcher::make({"\\bcat", true, CaseMode::Smart});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->find("concat cat", 3), (Span{7, 10}));
}

}  // namespace
}  // namespace vorl::search
