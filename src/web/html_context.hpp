#pragma once
// Where in an HTML document a stretch of template text leaves the reader:
// element text, inside a tag, inside a quoted attribute value (and whether
// that attribute holds a URL), a comment, or a script or style element. The
// template parser runs each text node through `advance` and picks the escaper
// of every inserted value from the state it is in; this is what makes the
// templates safe by construction.
#include <string>
#include <string_view>

namespace vorl::web::html {

enum class St {
  Text,      // element content
  TagName,   // after "<", reading the element name
  InTag,     // between attributes
  AttrName,
  AfterAttrName,
  BeforeValue,
  ValueDq,   // inside a "double quoted" attribute value
  ValueSq,   // inside a 'single quoted' attribute value
  ValueUnq,  // inside an unquoted attribute value
  Comment,   // <!-- ... -->
  Decl,      // <!doctype ...>, </end-tag>
  RawText,   // inside <script> or <style>
};

struct Ctx {
  St st = St::Text;
  std::string tag;   // element being opened, or the raw-text element we are in
  std::string attr;  // attribute being read
  bool urlAttr = false;
  bool valueStarted = false;
  bool operator==(const Ctx&) const = default;
};

// The context after reading s from context c.
Ctx advance(Ctx c, std::string_view s);

// Whether an attribute (lower-case name) holds a URL.
bool isUrlAttr(std::string_view name);

}  // namespace vorl::web::html
