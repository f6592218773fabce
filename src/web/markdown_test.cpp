/*
 * Checks the Markdown renderer against the exact HTML wanted: common elements, hostile input that
 * must come out as text or as a link without its address, and the address filter safeHref alone.
 * Each table pairs an input with its whole expected output, and the loop names the input on
 * failure.
 */
#include "web/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorl::web {
namespace {

// Renders through writePage with nothing else written, so each expected string holds only the
// renderer's output.
std::string md(std::string_view text) {
  return writePage([&](Html& h) { writeMarkdown(h, text); }).html();
}

TEST(Markdown, Renders) {
  // Shows the mapping chosen: # becomes h4, an ordered list keeps its start number 3, a fence
  // drops its language and escapes <dir>, a soft break stays a newline, & in an address becomes
  // &amp;, and a table is wrapped in a div of class md-table.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"**`lead.txt`** and *x*", "<p><strong><code>lead.txt</code></strong> and <em>x</em></p>\n"},
      {"# Title\n\ntext", "<h4>Title</h4>\n<p>text</p>\n"},
      {"- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"3. c\n4. d", "<ol start=\"3\">\n<li>c</li>\n<li>d</li>\n</ol>\n"},
      {"```sh\nls <dir>\n```", "<pre><code>ls &lt;dir&gt;\n</code></pre>\n"},
      {"a\nb", "<p>a\nb</p>\n"},
      {"[doc](https://example.com/a?b=1&c=2 \"T\")",
       "<p><a href=\"https://example.com/a?b=1&amp;c=2\" rel=\"nofollow noopener noreferrer\" "
       "title=\"T\">doc</a></p>\n"},
      {"[rel](/commit/abc)", "<p><a href=\"/commit/abc\" rel=\"nofollow noopener noreferrer\">rel</a></p>\n"},
      {"see https://example.com/x.",
       "<p>see <a href=\"https://example.com/x\" rel=\"nofollow noopener noreferrer\">"
       "https://example.com/x</a>.</p>\n"},
      {"AT&amp;T &#60; &copy;", "<p>AT&amp;T &lt; \xC2\xA9</p>\n"},
      {"| a | b |\n|---|---|\n| 1 | 2 |",
       "<div class=\"md-table\"><table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table></div>\n"},
  };
  // Streaming `in` into the failure message makes a broken case name its own input.
  for (const auto& [in, want] : cases) EXPECT_EQ(md(in), want) << in;
}

// What a hostile prompt brings is text, or a link without its address.
TEST(Markdown, HostileInputIsInert) {
  // Covers raw HTML, a scheme in mixed case, a tab inside a scheme, an entity that spells a
  // letter, an angle autolink, images and a quote that tries to end the href attribute.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
      {"<img src=x onerror=alert(1)>", "<p>&lt;img src=x onerror=alert(1)&gt;</p>\n"},
      {"a <b onclick=\"x\">b</b>", "<p>a &lt;b onclick=&#34;x&#34;&gt;b&lt;/b&gt;</p>\n"},
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x](JavaScript:alert(1))", "<p>x</p>\n"},
      {"[x](<java\tscript:alert(1)>)", "<p>x</p>\n"},
      {"[x](java&#115;cript:alert(1))", "<p>x</p>\n"},
      {"[x](data:text/html,<b>)", "<p>x</p>\n"},
      {"[x](vbscript:y)", "<p>x</p>\n"},
      {"<javascript:alert(1)>", "<p>javascript:alert(1)</p>\n"},
      {"![pic](https://example.com/p.png)",
       "<p><a href=\"https://example.com/p.png\" rel=\"nofollow noopener noreferrer\">pic</a></p>\n"},
      {"![pic](javascript:x)", "<p>pic</p>\n"},
      {"[a ![b](https://e/i.png)](https://e/)",
       "<p><a href=\"https://e/\" rel=\"nofollow noopener noreferrer\">a b</a></p>\n"},
      {"[x](https://e/\" onmouseover=\"y)", "<p>[x](https://e/&#34; onmouseover=&#34;y)</p>\n"},
      {"```\n</code></pre><script>x</script>\n```",
       "<pre><code>&lt;/code&gt;&lt;/pre&gt;&lt;script&gt;x&lt;/script&gt;\n</code></pre>\n"},
  };
  for (const auto& [in, want] : cases) {
    const std::string out = md(in);
    EXPECT_EQ(out, want) << in;
    // Beyond the exact match, no output may open a script or img element.
    EXPECT_EQ(out.find("<script"), std::string::npos) << in;
    EXPECT_EQ(out.find("<img"), std::string::npos) << in;
  }
}

TEST(Markdown, SafeHref) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"https://example.com/", "https://example.com/"},
      {"HTTP://example.com", "HTTP://example.com"},
      {"//example.com/x", "//example.com/x"},
      {"/commit/abc", "/commit/abc"},
      {"notes.md#x:y", "notes.md#x:y"},
      {"a/b:c", "a/b:c"},
      {"?q=a:b", "?q=a:b"},
      {" \x01java\nscript:x", std::nullopt},
      {"javascript:x", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ht tp://x", "http://x"},
      {"x:", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(safeHref(in), want) << in;
}

}  // namespace
}  // namespace vorl::web
