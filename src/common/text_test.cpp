/*
 * Checks the text helpers against tables of inputs and the exact results expected. For the
 * decoders, the tables pair every way a UTF-8 sequence is rejected with boundary values that must
 * still decode. Encoding is checked by round trips through decodeRune, so the encoder and the
 * decoder must agree. Failure messages show inputs through quote, which is itself checked last.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::text {
namespace {

// One row for both decoder tests; a size of 0 is expected only for the empty input.
struct DecodeCase {
  std::string in;
  char32_t value;
  std::size_t size;
};

// Every invalid row expects size 1, not the length of the bad sequence, so a caller resumes at the
// next byte: the truncated "\xE2\x82" gives {kRuneError, 1}.
TEST(DecodeRune, ValidAndInvalidSequences) {
  // A real U+FFFD decodes with size 3, which is how a caller tells it from an error (size 1, or 0
  // when empty).
  const std::vector<DecodeCase> cases = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\xC3\xA9x", 0xE9, 2},              // é
      {"\xE2\x82\xAC", 0x20AC, 3},          // €
      {"\xF0\x9F\x98\x80", 0x1F600, 4},     // emoji
      {"\xEF\xBF\xBD", 0xFFFD, 3},          // a real U+FFFD is 3 bytes
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},    // highest code point
      {"\x80", kRuneError, 1},              // stray continuation
      {"\xBF\x80", kRuneError, 1},
      {"\xC3", kRuneError, 1},              // truncated
      {"\xE2\x82", kRuneError, 1},
      {"\xF0\x9F\x98", kRuneError, 1},
      {"\xC3x", kRuneError, 1},             // bad continuation
      {"\xC0\xAF", kRuneError, 1},          // overlong '/'
      {"\xC1\xBF", kRuneError, 1},
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong 3-byte
      {"\xF0\x80\x80\xAF", kRuneError, 1},  // overlong 4-byte
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate D800
      {"\xED\xBF\xBF", kRuneError, 1},      // surrogate DFFF
      {"\xED\x9F\xBF", 0xD7FF, 3},          // just below the surrogates
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xFF", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const Rune r = decodeRune(c.in);
    // Most inputs are not valid UTF-8, so quote shows them as escapes in the failure message.
    EXPECT_EQ(r.value, c.value) << quote(c.in);
    EXPECT_EQ(r.size, c.size) << quote(c.in);
  }
}

// With one continuation byte too many, as in "\xC3\xA9\xA9", the last byte alone is the error,
// size 1.
TEST(DecodeLastRune, ValidAndInvalidEndings) {
  const std::vector<DecodeCase> cases = {
      {"", kRuneError, 0},
      {"ab", 'b', 1},
      {"x\xC3\xA9", 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"a\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", kRuneError, 1},
      {"a\x80\x80\x80\x80", kRuneError, 1},  // too many continuations
      {"\xE2\x82", kRuneError, 1},           // truncated at the end
      {"\xC3\xA9\xA9", kRuneError, 1},       // extra continuation
      {"\xED\xA0\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    const Rune r = decodeLastRune(c.in);
    EXPECT_EQ(r.value, c.value) << quote(c.in);
    EXPECT_EQ(r.size, c.size) << quote(c.in);
  }
}

TEST(AppendRune, RoundTripsThroughDecodeAndReplacesInvalid) {
  // The values sit at the edges of each encoded length (7F, 7FF, FFFF, 10FFFF and the next value
  // up).
  for (char32_t r : {U'\0', U'a', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string s;
    appendRune(s, r);
    const Rune d = decodeRune(s);
    EXPECT_EQ(d.value, r);
    EXPECT_EQ(d.size, s.size());
  }
  // These have no UTF-8 form, so the three bytes of U+FFFD are written instead.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    appendRune(s, bad);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
  }
}

// The empty middle part still gets a separator on each side; appendJoined keeps what out already
// held.
TEST(Join, SeparatorsOnlyBetweenParts) {
  const std::vector<std::string> none, one = {"a"}, three = {"a", "", "b"};
  EXPECT_EQ(join(none, ", "), "");
  EXPECT_EQ(join(one, ", "), "a");
  EXPECT_EQ(join(three, ", "), "a, , b");
  std::string out = "pre:";
  appendJoined(out, three, "\n\n");
  EXPECT_EQ(out, "pre:a\n\n\n\nb");
}

// A quote inside the word closes the quoting, adds \' and reopens it; the empty word becomes '' so
// it stays one word.
TEST(ShellQuote, PlainWordsStayAndOthersAreSingleQuoted) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"origin", "origin"},       {"git@host:team/repo.git", "git@host:team/repo.git"},
      {"a b", "'a b'"},           {"", "''"},
      {"it's", "'it'\\''s'"},     {"+refs/notes/*:refs/notes/*", "'+refs/notes/*:refs/notes/*'"},
      {"$HOME;rm", "'$HOME;rm'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shellQuote(in), want) << in;
}

// Whole multi-byte spaces are stripped, but trimming stops at any other character, even an invalid
// byte; "a\r\n" keeps its carriage return.
TEST(Trim, SpaceAndTrailingNewlines) {
  EXPECT_EQ(trimSpace(" \t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(trimSpace("\xC2\xA0\xE2\x80\x80x\xE3\x80\x80\xC2\x85"), "x");  // U+00A0, U+2000, U+3000, U+0085
  EXPECT_EQ(trimSpace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");                  // U+200B is not white space
  EXPECT_EQ(trimSpace("  \xFF  "), "\xFF");
  EXPECT_EQ(trimSpace(" \n "), "");

  EXPECT_EQ(trimTrailingNewlines("a\n\n\n"), "a");
  EXPECT_EQ(trimTrailingNewlines("a\r\n"), "a\r");
  EXPECT_EQ(trimTrailingNewlines("\na \n "), "\na \n ");
  EXPECT_EQ(trimTrailingNewlines("\n\n"), "");
}

TEST(IsSpace, ExactList) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\x85', U'\xA0', U'\x1680', U'\x2000', U'\x200A',
                     U'\x2028', U'\x2029', U'\x202F', U'\x205F', U'\x3000'}) {
    EXPECT_TRUE(isSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r : {U'\0', U'\x1C', U'x', U'\x200B', U'\x180E', U'\xFEFF', U'\x1FFF', U'\x200C'}) {
    EXPECT_FALSE(isSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
}

// The encoded surrogate gives three replacements, one per byte, since ED cannot be followed by A0.
TEST(ToValidUtf8, ReplacesEachBadByte) {
  EXPECT_EQ(toValidUtf8("plain"), "plain");
  EXPECT_EQ(toValidUtf8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(toValidUtf8("a\xFF\xFE"
                        "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(toValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(toValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// U+00A0 and the Unicode spaces are not printable; only the ASCII space is.
TEST(IsPrint, Categories) {
  for (char32_t r : {U' ', U'a', U'~', U'\xE9', U'\x301', U'\x20AC', U'\xFFFD', U'\x1F600', U'\x4E2D'}) {
    EXPECT_TRUE(isPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
  for (char32_t r : {U'\0', U'\x1F', U'\x7F', U'\x80', U'\x9F', U'\xA0', U'\xAD', U'\x2028', U'\x200B', U'\xFEFF',
                     U'\x378', U'\xE000', U'\x10FFFF', U'\x3000', U'\x2000'}) {
    EXPECT_FALSE(isPrint(r)) << std::hex << static_cast<unsigned>(r);
  }
}

TEST(Quote, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1B\x1F\x7F", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                     // a real U+FFFD prints
      {"\xC2\x85", R"("\u0085")"},                               // C1 control
      {"\xC2\xA0", R"("\u00a0")"},                               // no-break space
      {"\xC2\xAD", R"("\u00ad")"},                               // soft hyphen (format)
      {"\xE2\x80\x8B\xE2\x80\xA8\xEF\xBB\xBF", R"("\u200b\u2028\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"},                           // private use
      {"\xCD\xB8", R"("\u0378")"},                               // unassigned
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                   // tag character
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
      {"a\xFF" "b", R"("a\xffb")"},
      {"\xE2\x82", R"("\xe2\x82")"},                             // each bad byte
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                     // surrogate bytes
      {"\xC0\xAF", R"("\xc0\xaf")"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(quote(in), want);
  }
}

}  // namespace
}  // namespace vorl::text
