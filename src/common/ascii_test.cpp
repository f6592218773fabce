#include "common/ascii.hpp"

#include <gtest/gtest.h>

namespace vorl::ascii {
namespace {

TEST(Ascii, HexValue) {
  // Every byte: the digits of both cases and nothing else, including the
  // neighbours of each digit range.
  for (int c = 0; c < 256; ++c) {
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(hexValue(static_cast<char>(c)), want) << c;
  }
}

TEST(Ascii, AppendHex) {
  struct Case {
    std::uint64_t value;
    int digits;
    HexCase letters;
    std::string want;
  };
  const Case cases[] = {
      {0xAB, 2, HexCase::Lower, "ab"},
      {0xAB, 2, HexCase::Upper, "AB"},
      {0x7, 2, HexCase::Lower, "07"},
      {0x2028, 4, HexCase::Lower, "2028"},
      {0x1F600, 8, HexCase::Lower, "0001f600"},
      {0x1234, 2, HexCase::Lower, "34"},  // only the lowest digits
      {0xDEADBEEFCAFEF00DULL, 16, HexCase::Upper, "DEADBEEFCAFEF00D"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    appendHex(out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, "x" + c.want);
  }
}

TEST(Ascii, LetterCase) {
  EXPECT_EQ(toLower("Content-TYPE: \xC3\x89t\xC3\xA9 @[`{"), "content-type: \xC3\x89t\xC3\xA9 @[`{");
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"", "", true},
      {"sessionId", "SESSIONID", true},
      {"sessionI", "sessionId", false},
      {"@", "`", false},  // differ in the case bit only, but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // non-ASCII letters are not folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iequals(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(iequals(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace vorl::ascii
