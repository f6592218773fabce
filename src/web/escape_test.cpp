/*
 * Table tests of escapeText and urlPathNormalize, pairing each input with its exact expected
 * output.
 */
#include "web/escape.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

TEST(Escaping, TextTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"<b>&", "&lt;b&gt;&amp;"},
      {"\"'+", "&#34;&#39;&#43;"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"line\nfeed", "line\nfeed"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeText(c.in), c.want) << c.in;
}

// The expected escapes use lowercase hex, as urlPathNormalize requests from percentEncode.
TEST(Escaping, UrlPathTable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"0123abcXYZ-._~", "0123abcXYZ-._~"},
      {"!#$&*+,/:;=?@[]%", "!#$&*+,/:;=?@[]%"},
      {" \"'()<>", "%20%22%27%28%29%3c%3e"},
      {"\x01\x7f", "%01%7f"},
      {"\xC3\xA9", "%c3%a9"},
      {"{}|\\^`", "%7b%7d%7c%5c%5e%60"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlPathNormalize(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vorl::web
