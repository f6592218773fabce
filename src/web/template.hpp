#pragma once
// A small HTML template engine with contextual escaping.
//
// Why our own: the pages need every inserted value escaped for the exact place
// where it stands (element text, a quoted attribute, the path of a link), with
// a fixed escaping table. The mustache engines packaged for Debian escape
// every value the same way through one global escaper and know nothing about
// attributes or URLs, so a link address would need pre-escaped data and the
// templates would stop being safe by construction. This engine reads the
// HTML around each action while parsing and picks the escaper itself; a
// template cannot insert raw markup at all.
//
// Syntax (a subset of the familiar double-brace style):
//   {{define "name"}} ... {{end}}   one named page; text outside definitions
//                                   must be blank and is never written
//   {{.}} {{.Field}} {{.A.B}}       insert a value (escaped for its context)
//   {{$.Field}}                     the same, starting from the page's data
//   {{if P}} ... {{else}} ... {{end}}
//   {{with P}} ... {{else}} ... {{end}}   dot becomes P's value inside
//   {{range P}} ... {{else}} ... {{end}}  dot becomes each element in turn
//   {{not P}}                       negation, inside if/with conditions
//   {{/* comment */}}
//   {{- and -}}                     trim the white space before / after
// Truthiness: false, the empty text, an empty list and "no value" are false.
//
// Contexts: element text and the text of quoted attribute values are escaped
// with escapeText; inside a URL attribute (href, src, action, ...) the value
// is first normalised as a URL path (urlPathNormalize) and then escaped with
// escapeText, and a value that starts such an attribute and names a scheme
// other than http, https or mailto is replaced by "about:invalid". An action
// anywhere else (inside a tag, an unquoted attribute, a comment, a script or
// a style element) is a parse error, as are if/else branches that end in
// different contexts.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace vorl::web {

// The data handed to a template: no value, a boolean, a text, a list or a
// record of named fields.
class Value {
 public:
  using List = std::vector<Value>;
  using Fields = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  Value(bool b) : v_(b) {}                              // NOLINT: implicit by design
  Value(std::string s) : v_(std::move(s)) {}            // NOLINT
  Value(const char* s) : v_(std::string(s)) {}          // NOLINT
  Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}      // NOLINT
  Value(Fields f) : v_(std::make_shared<const Fields>(std::move(f))) {}  // NOLINT

  // A text that the value refers to rather than copies (a page's diff can be
  // large); it must outlive every execution that uses the value.
  static Value borrow(std::string_view s) {
    Value v;
    v.v_ = s;
    return v;
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  // The text of a text value, owned or borrowed.
  std::optional<std::string_view> asText() const;
  const List* asList() const;
  const Fields* asFields() const;

  // The named field of a record, or nullptr (also when this is no record).
  const Value* field(std::string_view name) const;

  bool truthy() const;

 private:
  std::variant<std::monostate, bool, std::string, std::string_view, std::shared_ptr<const List>,
               std::shared_ptr<const Fields>>
      v_;
};

struct Node;

// A set of named page definitions, parsed once and then only read; safe to
// execute from several threads at once.
class TemplateSet {
 public:
  TemplateSet();
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  // Parses one template file (fileName is used in error texts) and adds its
  // definitions. Fails on a syntax error, an unsupported context, a repeated
  // name or a file without any definition.
  Status parse(std::string_view fileName, std::string_view source);

  bool has(std::string_view name) const;

  // Executes the page `name` with `data`, appending to `out`. The page is
  // measured first and `out` grown once to its exact size, so that building
  // a large page costs its size and no more. On failure the output written
  // so far stays in `out`.
  Status execute(std::string& out, std::string_view name, const Value& data) const;

 private:
  std::map<std::string, std::shared_ptr<const Node>, std::less<>> defs_;
};

}  // namespace vorl::web
