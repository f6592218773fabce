#include "web/html.hpp"

#include "web/escape.hpp"

namespace vorl::web {

void Html::put(std::string_view s) {
  if (out_ != nullptr) {
    out_->append(s);
  } else {
    size_ += s.size();
  }
}

void Html::putEscaped(std::string_view s) {
  if (out_ != nullptr) {
    appendEscapedText(*out_, s);
  } else {
    size_ += escapedTextSize(s);
  }
}

Html& Html::operator<<(Markup m) {
  put(m.view());
  return *this;
}

Html& Html::operator<<(Text t) {
  putEscaped(t.s);
  return *this;
}

// Attribute values are always double-quoted, and the text escaping covers
// both quote characters, so one escaper serves element text and values.
Html& Html::operator<<(Attr a) {
  putEscaped(a.s);
  return *this;
}

Html& Html::operator<<(Link l) {
  putEscaped(l.base.s);
  putEscaped(urlPathNormalize(l.path));
  return *this;
}

}  // namespace vorl::web
