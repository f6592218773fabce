#include "search/snippet.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorl::search {
namespace {

// Finds `needle` in `text` and returns its snippet.
Snippet around(const std::string& text, const std::string& needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return makeSnippet(text, {at, at + needle.size()});
}

TEST(Snippet, KeepsTheMatchLineCutToWidth) {
  const std::string e = std::string(kEllipsis);
  const std::string x40(40, 'x'), y40(40, 'y');
  const std::string e3 = "\xc3\xa9\xc3\xa9\xc3\xa9";  // three two-byte characters
  std::string e40;
  for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
  const struct {
    std::string text, needle;
    Snippet want;
  } cases[] = {
      {"one\ntwo retry three\nfour", "retry", {"two ", "retry", " three"}},
      {"retry", "retry", {"", "retry", ""}},
      // Exactly 40 characters either side: no cut.
      {x40 + "M" + y40, "M", {x40, "M", y40}},
      {"a" + x40 + "M" + y40 + "b", "M", {e + x40, "M", y40 + e}},
      // Characters, not bytes, and never half a character.
      {"\xc3\xa9" + e40 + "M" + e40 + "\xc3\xa9", "M", {e + e40, "M", e40 + e}},
      {e3 + "M" + e3, "M", {e3, "M", e3}},
      // A match across line feeds brings the lines it touches.
      {"zero\nthe first\nsecond line\nthird", "first\nsecond", {"the ", "first\nsecond", " line"}},
      // A match that ends with a line feed shows the next line after it.
      {"a retry\nnext\nlast", "retry\n", {"a ", "retry\n", "next"}},
      // Long matches are cut, and nothing follows them.
      {"<" + std::string(150, 'm') + ">", std::string(150, 'm'), {"<", std::string(100, 'm'), e}},
  };
  for (const auto& c : cases) EXPECT_EQ(around(c.text, c.needle), c.want) << c.text;
}

TEST(Snippet, EmptyMatchesAndEdges) {
  EXPECT_EQ(makeSnippet("ab\ncd", {3, 3}), (Snippet{"", "", "cd"}));
  EXPECT_EQ(makeSnippet("ab\ncd", {2, 2}), (Snippet{"ab", "", ""}));
  EXPECT_EQ(makeSnippet("", {0, 0}), (Snippet{"", "", ""}));
  // Bytes that begin no character count one each.
  EXPECT_EQ(makeSnippet("\xff\xfe"
                        "M\x80",
                        {2, 3}),
            (Snippet{"\xff\xfe", "M", "\x80"}));
}

}  // namespace
}  // namespace vorl::search
