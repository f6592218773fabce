// Renders arbitrary bytes as a Markdown field of a session. Whatever the
// text, the output holds no element the renderer does not write itself (no
// script, image, frame or raw HTML from the text) and no link whose address
// a browser would read as another scheme than http or https.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/html.hpp"
#include "web/markdown.hpp"

namespace {

// An attribute value as the browser reads it: the renderer's escapes
// undone.
std::string unescape(std::string_view v) {
  static constexpr std::pair<std::string_view, char> kEscapes[] = {{"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},
                                                                   {"&#34;", '"'}, {"&#39;", '\''}, {"&#43;", '+'}};
  std::string out;
  for (std::size_t i = 0; i < v.size();) {
    bool done = false;
    for (const auto& [e, c] : kEscapes) {
      if (v.substr(i, e.size()) == e) {
        out += c;
        i += e.size();
        done = true;
        break;
      }
    }
    if (!done) out += v[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorl::web;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = writePage([&](Html& h) { writeMarkdown(h, in); }).html();
  // Every "<" the output holds starts one of the renderer's own tags.
  static constexpr std::string_view kTags[] = {"<p>",           "</p>",
                                               "<h4>",          "</h4>",
                                               "<h5>",          "</h5>",
                                               "<h6>",          "</h6>",
                                               "<ul>",          "</ul>",
                                               "<ol>",          "<ol start=\"",
                                               "</ol>",         "<li>",
                                               "</li>",         "<blockquote>",
                                               "</blockquote>", "<hr>",
                                               "<pre>",         "</pre>",
                                               "<code>",        "</code>",
                                               "<em>",          "</em>",
                                               "<strong>",      "</strong>",
                                               "<del>",         "</del>",
                                               "<u>",           "</u>",
                                               "<br>",          "<a href=\"",
                                               "</a>",          "<div class=\"md-table\">",
                                               "</div>",        "<table>",
                                               "</table>",      "<thead>",
                                               "</thead>",      "<tbody>",
                                               "</tbody>",      "<tr>",
                                               "</tr>",         "<th>",
                                               "</th>",         "<td>",
                                               "</td>",         "<input type=\"checkbox\""};
  for (std::size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    bool known = false;
    for (std::string_view t : kTags) known = known || std::string_view(out).substr(at, t.size()) == t;
    if (!known) std::abort();
  }
  // Every link's address, which only the renderer's "<a href=" starts ("<"
  // is escaped in the values of attributes).
  for (std::size_t at = out.find("<a href=\""); at != std::string::npos; at = out.find("<a href=\"", at + 1)) {
    const std::size_t start = at + 9;
    const std::size_t end = out.find('"', start);
    if (end == std::string::npos) std::abort();
    const std::string href = unescape(std::string_view(out).substr(start, end - start));
    auto safe = safeHref(href);
    if (!safe || *safe != href) std::abort();
  }
  return 0;
}
