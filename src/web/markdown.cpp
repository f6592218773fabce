#include "web/markdown.hpp"

#include <md4c.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "common/ascii.hpp"

namespace vorl::web {

namespace {

// The named character references a prompt is likely to hold; any other is
// shown as written.
struct Named {
  std::string_view name, text;
};
constexpr Named kNamed[] = {{"&amp;", "&"},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&apos;", "'"},
                            {"&nbsp;", "\xC2\xA0"},
                            {"&copy;", "\xC2\xA9"},
                            {"&mdash;", "\xE2\x80\x94"},
                            {"&ndash;", "\xE2\x80\x93"},
                            {"&hellip;", "\xE2\x80\xA6"}};

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text an entity ("&amp;", "&#60;", "&#x3C;") stands for.
std::string entity(std::string_view e) {
  std::string out;
  if (e.size() > 3 && e[1] == '#' && e.back() == ';') {
    std::string_view digits = e.substr(2, e.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t cp = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      appendUtf8(out, cp);
      return out;
    }
    if (r.ec == std::errc::result_out_of_range) {
      appendUtf8(out, 0xFFFD);
      return out;
    }
  }
  for (const auto& n : kNamed) {
    if (n.name == e) return std::string(n.text);
  }
  return std::string(e);
}

// An attribute of md4c (a link's address) as plain text, its entities
// decoded.
std::string attribute(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.size == 0) return out;
  for (std::size_t i = 0; a.substr_offsets[i] < a.size; ++i) {
    const std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY: out += entity(part); break;
      case MD_TEXT_NULLCHAR: out += "\xEF\xBF\xBD"; break;
      default: out += part;
    }
  }
  return out;
}

// The renderer's state: the page being written, and for each open link or
// image whether its <a> was written (and so must be closed).
struct Renderer {
  Html& h;
  const char* begin;  // the text md4c reads
  const char* end;
  std::vector<bool> anchors;
  unsigned tableDepth = 0;
};

Renderer& self(void* u) { return *static_cast<Renderer*>(u); }

// Headings of a note stand under the field's own heading (h3): level 1
// becomes h4, level 2 h5, and the rest h6.
void heading(Html& h, unsigned level, bool open) {
  switch (level) {
    case 1: h << (open ? Markup("<h4>") : Markup("</h4>\n")); break;
    case 2: h << (open ? Markup("<h5>") : Markup("</h5>\n")); break;
    default: h << (open ? Markup("<h6>") : Markup("</h6>\n")); break;
  }
}

int enterBlock(MD_BLOCKTYPE type, void* detail, void* u) {
  Html& h = self(u).h;
  switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: h << "<blockquote>\n"; break;
    case MD_BLOCK_UL: h << "<ul>\n"; break;
    case MD_BLOCK_OL: {
      const unsigned start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
      if (start == 1) {
        h << "<ol>\n";
      } else {
        h << "<ol start=\"" << Attr{std::to_string(start)} << "\">\n";
      }
      break;
    }
    case MD_BLOCK_LI: {
      const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
      h << "<li>";
      if (li->is_task) {
        h << (li->task_mark == ' ' ? Markup("<input type=\"checkbox\" disabled aria-label=\"not done\"> ")
                                   : Markup("<input type=\"checkbox\" checked disabled aria-label=\"done\"> "));
      }
      break;
    }
    case MD_BLOCK_HR: h << "<hr>\n"; break;
    case MD_BLOCK_H: heading(h, static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, true); break;
    case MD_BLOCK_CODE: h << "<pre><code>"; break;
    case MD_BLOCK_HTML: h << "<pre>"; break;  // not reached: raw HTML is read as text
    case MD_BLOCK_P: h << "<p>"; break;
    case MD_BLOCK_TABLE:
      ++self(u).tableDepth;
      h << "<div class=\"md-table\"><table>\n";
      break;
    case MD_BLOCK_THEAD: h << "<thead>\n"; break;
    case MD_BLOCK_TBODY: h << "<tbody>\n"; break;
    case MD_BLOCK_TR: h << "<tr>"; break;
    case MD_BLOCK_TH: h << "<th>"; break;
    case MD_BLOCK_TD: h << "<td>"; break;
  }
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void* detail, void* u) {
  Html& h = self(u).h;
  switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: h << "</blockquote>\n"; break;
    case MD_BLOCK_UL: h << "</ul>\n"; break;
    case MD_BLOCK_OL: h << "</ol>\n"; break;
    case MD_BLOCK_LI: h << "</li>\n"; break;
    case MD_BLOCK_HR: break;
    case MD_BLOCK_H: heading(h, static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, false); break;
    case MD_BLOCK_CODE: h << "</code></pre>\n"; break;
    case MD_BLOCK_HTML: h << "</pre>\n"; break;
    case MD_BLOCK_P: h << "</p>\n"; break;
    case MD_BLOCK_TABLE:
      --self(u).tableDepth;
      h << "</table></div>\n";
      break;
    case MD_BLOCK_THEAD: h << "</thead>\n"; break;
    case MD_BLOCK_TBODY: h << "</tbody>\n"; break;
    case MD_BLOCK_TR: h << "</tr>\n"; break;
    case MD_BLOCK_TH: h << "</th>"; break;
    case MD_BLOCK_TD: h << "</td>"; break;
  }
  return 0;
}

// Opens a link to `href` when its address may be followed; says whether it
// did.
bool openLink(Html& h, const MD_ATTRIBUTE& href, const MD_ATTRIBUTE* title) {
  auto to = safeHref(attribute(href));
  if (!to) return false;
  h << "<a href=\"" << Attr{*to} << "\" rel=\"nofollow noopener noreferrer\"";
  if (title != nullptr && title->size > 0) h << " title=\"" << Attr{attribute(*title)} << "\"";
  h << ">";
  return true;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* u) {
  Renderer& r = self(u);
  Html& h = r.h;
  switch (type) {
    case MD_SPAN_EM: h << "<em>"; break;
    case MD_SPAN_STRONG: h << "<strong>"; break;
    case MD_SPAN_A: {
      const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
      r.anchors.push_back(r.anchors.empty() || !r.anchors.back() ? openLink(h, a->href, &a->title) : false);
      break;
    }
    case MD_SPAN_IMG: {
      // An image is not loaded from the page; its description links to it.
      const auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
      r.anchors.push_back(r.anchors.empty() || !r.anchors.back() ? openLink(h, img->src, &img->title) : false);
      break;
    }
    case MD_SPAN_CODE: h << "<code>"; break;
    case MD_SPAN_DEL: h << "<del>"; break;
    case MD_SPAN_U: h << "<u>"; break;
    default: break;  // extensions not turned on
  }
  return 0;
}

int leaveSpan(MD_SPANTYPE type, void* /*detail*/, void* u) {
  Renderer& r = self(u);
  Html& h = r.h;
  switch (type) {
    case MD_SPAN_EM: h << "</em>"; break;
    case MD_SPAN_STRONG: h << "</strong>"; break;
    case MD_SPAN_A:
    case MD_SPAN_IMG:
      if (!r.anchors.empty()) {
        if (r.anchors.back()) h << "</a>";
        r.anchors.pop_back();
      }
      break;
    case MD_SPAN_CODE: h << "</code>"; break;
    case MD_SPAN_DEL: h << "</del>"; break;
    case MD_SPAN_U: h << "</u>"; break;
    default: break;
  }
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n, void* u) {
  Renderer& r = self(u);
  Html& h = r.h;
  // md4c 0.4.8 may hand over a piece of the text that reaches a byte past
  // its end (found by fuzzing): only what lies within the text is shown.
  // Pieces elsewhere are md4c's own (the line feeds of a code block).
  std::string_view t(s, n);
  if (s >= r.begin && s <= r.end) t = t.substr(0, static_cast<std::size_t>(r.end - s));
  switch (type) {
    case MD_TEXT_NULLCHAR: h << Text{"\xEF\xBF\xBD"}; break;
    case MD_TEXT_BR: h << "<br>\n"; break;
    case MD_TEXT_SOFTBR: h << "\n"; break;
    case MD_TEXT_ENTITY: h << Text{entity(t)}; break;
    default: h << Text{t}; break;  // HTML included: shown as the text it is
  }
  return 0;
}

// Zero bytes after the copy of the text md4c reads.
constexpr std::size_t kPad = 16;

}  // namespace

std::optional<std::string> safeHref(std::string_view href) {
  // Browsers drop leading and trailing C0 controls and spaces, and tabs and
  // line feeds anywhere, before they read the scheme: "java\tscript:" is
  // javascript:. Every such byte goes, so that what is checked is what the
  // browser follows.
  std::string clean;
  clean.reserve(href.size());
  for (char c : href) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) clean += c;
  }
  // A scheme is letters, digits, "+", "-" and "." from a letter up to the
  // first ":", before any "/", "?" or "#".
  const std::size_t colon = clean.find(':');
  const std::size_t delim = clean.find_first_of("/?#");
  if (colon == std::string::npos || (delim != std::string::npos && delim < colon)) return clean;
  const std::string scheme = ascii::toLower(std::string_view(clean).substr(0, colon));
  if (scheme == "http" || scheme == "https") return clean;
  return std::nullopt;
}

void writeMarkdown(Html& h, std::string_view text) {
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags =
      MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_TASKLISTS;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = onText;
  // md4c reads from a copy with zero bytes after the end, so that reading a
  // little past the text (see onText) stays within memory this owns.
  std::string doc;
  doc.reserve(text.size() + kPad);
  doc.append(text);
  doc.append(kPad, '\0');
  Renderer r{h, doc.data(), doc.data() + text.size(), {}, 0};
  md_parse(doc.data(), static_cast<MD_SIZE>(text.size()), &parser, &r);
}

}  // namespace vorl::web
