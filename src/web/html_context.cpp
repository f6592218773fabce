/*
 * Tracks, character by character, where a stretch of HTML leaves a reader, as a state machine over
 * St that keeps the current tag and attribute name in Ctx. advance takes a context by value and
 * returns the one after the text. A caller can therefore feed a template piece by piece, carrying
 * each result into the next piece. isUrlAttr marks the attribute values that hold addresses.
 */
#include "web/html_context.hpp"

#include <array>

#include "common/ascii.hpp"

namespace vorl::web::html {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The state after the tag's closing ">".
void enterContent(Ctx& c) {
  // Only script and style keep their name, since RawText needs it to spot the matching end tag;
  // other names are dropped on entering text.
  if (c.tag == "script" || c.tag == "style") {
    c.st = St::RawText;
  } else {
    c.st = St::Text;
    c.tag.clear();
  }
  c.attr.clear();
  c.urlAttr = false;
  c.valueStarted = false;
}

}  // namespace

bool isUrlAttr(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "href", "src", "action", "formaction", "cite", "poster", "background", "longdesc", "usemap", "data", "srcset"};
  for (auto n : kNames) {
    if (name == n) return true;
  }
  return name.ends_with(":href");
}

Ctx advance(Ctx c, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    switch (c.st) {
      case St::Text:
        if (ch != '<') break;
        // Skipping three more characters plus the loop's step consumes all of "<!--", so its
        // dashes cannot also count toward a closing "-->".
        if (s.substr(i).starts_with("<!--")) {
          c.st = St::Comment;
          i += 3;
        } else if (i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '!' || s[i + 1] == '?')) {
          c.st = St::Decl;
        } else if (i + 1 < s.size() && ascii::isAlpha(s[i + 1])) {
          c.st = St::TagName;
          c.tag.clear();
        }
        break;
      case St::TagName:
        if (isSpace(ch) || ch == '/') {
          c.st = St::InTag;
        } else if (ch == '>') {
          enterContent(c);
        } else {
          c.tag += ascii::toLower(ch);
        }
        break;
      // Spaces may stand between a name and its "="; any other character starts the next
      // attribute.
      case St::AfterAttrName:
        if (ch == '=') {
          c.st = St::BeforeValue;
          break;
        }
        [[fallthrough]];  // otherwise as inside the tag
      case St::InTag:
        if (ch == '>') {
          enterContent(c);
        } else if (!isSpace(ch) && ch != '/') {
          c.st = St::AttrName;
          c.attr.assign(1, ch);
        }
        break;
      case St::AttrName:
        if (ch == '=') {
          c.st = St::BeforeValue;
        } else if (isSpace(ch)) {
          c.st = St::AfterAttrName;
        } else if (ch == '>') {
          enterContent(c);
        } else if (ch == '/') {
          c.st = St::InTag;
        } else {
          c.attr += ch;
        }
        break;
      case St::BeforeValue:
        if (isSpace(ch)) break;
        // The URL flag is fixed by the lower-cased name when the value begins, so "HREF" counts as
        // href.
        c.urlAttr = isUrlAttr(ascii::toLower(c.attr));
        // For quoted values this turns true only with the first character inside the quotes; an
        // unquoted value has already started with this character.
        c.valueStarted = false;
        if (ch == '"') {
          c.st = St::ValueDq;
        } else if (ch == '\'') {
          c.st = St::ValueSq;
        } else if (ch == '>') {
          enterContent(c);
        } else {
          c.st = St::ValueUnq;
          c.valueStarted = true;
        }
        break;
      case St::ValueDq:
      case St::ValueSq:
        if (ch == (c.st == St::ValueDq ? '"' : '\'')) {
          c.st = St::InTag;
          c.attr.clear();
          c.urlAttr = false;
          c.valueStarted = false;
        } else {
          c.valueStarted = true;
        }
        break;
      case St::ValueUnq:
        if (isSpace(ch)) {
          c.st = St::InTag;
        } else if (ch == '>') {
          enterContent(c);
        }
        break;
      case St::Comment:
        // As with the opener, i lands on the ">" and the loop's step passes it.
        if (s.substr(i).starts_with("-->")) {
          c.st = St::Text;
          i += 2;
        }
        break;
      case St::Decl:
        if (ch == '>') c.st = St::Text;
        break;
      case St::RawText:
        // "</" followed by the element's name in any case ends raw text; for example, inside
        // script, "</SCRIPT >" matches, and the rest up to ">" is read as a declaration.
        if (ch == '<' && i + 1 < s.size() && s[i + 1] == '/' &&
            ascii::toLower(s.substr(i + 2, c.tag.size())) == c.tag) {
          c.st = St::Decl;
          c.tag.clear();
        }
        break;
    }
  }
  return c;
}

}  // namespace vorl::web::html
