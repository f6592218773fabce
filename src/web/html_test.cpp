#include "web/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace vorl::web {
namespace {

// Only a literal of the program's own is markup: no text made at run time
// converts to it.
static_assert(!std::is_convertible_v<std::string, Markup>);
static_assert(!std::is_convertible_v<std::string_view, Markup>);
static_assert(!std::is_convertible_v<const char*, Markup>);
static_assert(!std::is_convertible_v<std::string, Link::Base>);

std::string written(void (*write)(Html&)) { return writePage(write).html(); }

TEST(Html, EachPlaceHasItsEscaping) {
  struct Case {
    void (*write)(Html&);
    std::string want;
  } cases[] = {
      {[](Html& h) { h << "<p>" << Text{"<b> & \"q\" 'a' +"} << "</p>"; },
       "<p>&lt;b&gt; &amp; &#34;q&#34; &#39;a&#39; &#43;</p>"},
      {[](Html& h) { h << Text{std::string_view("a\0b", 3)}; },
       "a\xEF\xBF\xBD"
       "b"},
      {[](Html& h) { h << "<input value=\"" << Attr{"\" onfocus='x'"} << "\">"; },
       "<input value=\"&#34; onfocus=&#39;x&#39;\">"},
      // A link's path is normalised as a URL path, then escaped for the
      // attribute it stands in.
      {[](Html& h) {
         h << "<a href=\"" << Link{"/commit/", "a b<\"'\xC3\xA9?#&+x"} << "\">";
       },
       "<a href=\"/commit/a%20b%3c%22%27%c3%a9?#&amp;&#43;x\">"},
      {[](Html& h) {
         h << "<a href=\"" << Link{"/commit/", "javascript:alert(1)"} << "\">";
       },
       "<a href=\"/commit/javascript:alert%281%29\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.write), c.want);
}

TEST(Html, CountsWhatItWouldWrite) {
  const std::string text = "<" + std::string(1000, 'x') + "&\xC3\xA9";
  auto write = [&](Html& h) {
    h << "<pre>" << Text{text} << "</pre>"
      << "<a href=\"" << Link{"/c/", text} << "\">";
  };
  Html count(nullptr);
  write(count);
  const std::string page = writePage(write).html();
  EXPECT_EQ(count.size(), page.size());
}

}  // namespace
}  // namespace vorl::web
