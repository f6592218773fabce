#pragma once
// The writer the pages are built with. Markup comes only from the program's
// own string literals; every text that comes from data goes in through a
// wrapper that says where it stands (element text, a quoted attribute value,
// the path of a link) and is escaped for that place. A page therefore cannot
// carry markup that its data brought in, and each field it shows is named
// and type-checked where the page is written.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vorl::web {

// Markup written by the program itself. The constructor runs only at
// compile time, so a text made at run time cannot become markup.
class Markup {
 public:
  template <std::size_t N>
  consteval Markup(const char (&s)[N]) : s_(s, N - 1) {}  // NOLINT(google-explicit-constructor): literals by design

  std::string_view view() const { return s_; }

 private:
  std::string_view s_;
};

// Text for element content.
struct Text {
  std::string_view s;
};

// Text for an attribute value; the markup around it always quotes the value
// with '"'.
struct Attr {
  std::string_view s;
};

// A link's address inside a quoted attribute: a fixed start of the
// program's own, which must begin with "/" (so that the address never names
// a scheme), and a path from data, normalised as a URL path and escaped.
struct Link {
  struct Base {
    template <std::size_t N>
    consteval Base(const char (&text)[N]) : s(text, N - 1) {      // NOLINT(google-explicit-constructor)
      if (N < 2 || text[0] != '/') throw "a link starts with /";  // at compile time: an error
    }
    std::string_view s;
  };
  Base base;
  std::string_view path;
};

class Html {
 public:
  // Appends to `out`; with `out` null only counts the bytes (size()).
  explicit Html(std::string* out) : out_(out) {}

  Html& operator<<(Markup m);
  Html& operator<<(Text t);
  Html& operator<<(Attr a);
  Html& operator<<(Link l);

  std::size_t size() const { return size_; }

 private:
  void put(std::string_view s);
  void putEscaped(std::string_view s);

  std::string* out_;
  std::size_t size_ = 0;
};

// A whole page, which only writePage makes.
class Page {
 public:
  const std::string& html() const& { return html_; }
  std::string html() && { return std::move(html_); }

 private:
  explicit Page(std::string html) : html_(std::move(html)) {}
  template <class Write>
  friend Page writePage(const Write& write);

  std::string html_;
};

// The page that `write(Html&)` writes. It is written twice, first only
// counting, so that the text is grown once to its exact size: a page with a
// large diff costs its size and no more.
template <class Write>
Page writePage(const Write& write) {
  Html measure(nullptr);
  write(measure);
  std::string out;
  out.reserve(measure.size());
  Html h(&out);
  write(h);
  return Page(std::move(out));
}

}  // namespace vorl::web
