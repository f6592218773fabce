#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vorl::json {
namespace {

std::string encode(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

TEST(AppendQuoted, Escapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"Retry failed requests", R"("Retry failed requests")"},
      {R"(a "b" \c)", R"("a \"b\" \\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x07\x0B\x1B\x1F", 6), R"("\u0000\u0001\u0007\u000b\u001b\u001f")"},
      {"why <b>\n", R"("why \u003cb\u003e\n")"},
      {"a&b>c", R"("a\u0026b\u003ec")"},
      {"\x7F", "\"\x7F\""},                                       // DEL is copied
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours copied
      {"\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80", "\"\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                           // one escape per bad byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},                 // encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                           // overlong
      // The mixed case: 0x08, 0x0C, 0x1F, <, &, U+2028, 0xFF, U+FFFD, é.
      {"\x08\x0C\x1F<&\xE2\x80\xA8\xFF\xEF\xBF\xBD\xC3\xA9",
       "\"\\b\\f\\u001f\\u003c\\u0026\\u2028\\ufffd\xEF\xBF\xBD\xC3\xA9\""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(encode(in), want);
    // The same text at every offset of a sixteen-byte block, inside plain
    // text, so that each escape and each character is met both by the block
    // scan and in a tail, and straddling a block boundary.
    const std::string inner = want.substr(1, want.size() - 2);
    for (std::size_t off = 0; off <= 17; ++off) {
      const std::string before(off, 'x'), after(19, 'y');
      EXPECT_EQ(encode(before + in + after), '"' + before + inner + after + '"') << "offset " << off;
    }
  }
}

TEST(AppendQuoted, AppendsToExistingText) {
  std::string out = "key: ";
  appendQuoted(out, "v");
  appendQuoted(out, "w");
  EXPECT_EQ(out, R"(key: "v""w")");
}

// Nesting, commas and every kind of value; the result reads back as the same
// value.
TEST(Builder, WritesNestedValues) {
  Builder b;
  b.beginObject()
      .key("n")
      .integer(-42)
      .key("empty")
      .beginObject()
      .endObject()
      .key("list")
      .beginArray()
      .string("a\"b")
      .boolean(true)
      .null()
      .beginArray()
      .endArray()
      .raw(R"({"x":1})")
      .endArray()
      .key("bad\xFF")
      .boolean(false)
      .endObject();
  const std::string want = R"({"n":-42,"empty":{},"list":["a\"b",true,null,[],{"x":1}],"bad\ufffd":false})";
  EXPECT_EQ(b.text(), want);
  ASSERT_TRUE(parse(b.text()));

  Builder top;
  top.string("alone");
  EXPECT_EQ(top.take(), R"("alone")");
}

}  // namespace
}  // namespace vorl::json
