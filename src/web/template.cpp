#include "web/template.hpp"

#include <array>
#include <optional>

#include "common/ascii.hpp"
#include "web/escape.hpp"
#include "web/html_context.hpp"

namespace vorl::web {

// ---------------------------------------------------------------------------
// Values

const Value::List* Value::asList() const {
  // Lists and records are held behind `shared_ptr`. Any other alternative yields null here.
  auto p = std::get_if<std::shared_ptr<const List>>(&v_);
  return p ? p->get() : nullptr;
}

const Value::Fields* Value::asFields() const {
  auto p = std::get_if<std::shared_ptr<const Fields>>(&v_);
  return p ? p->get() : nullptr;
}

// Linear search through the record's fields. With repeated keys the first wins. The result is null
// both for a missing field and when the value is not a record.
const Value* Value::field(std::string_view name) const {
  const Fields* f = asFields();
  if (!f) return nullptr;
  for (const auto& [k, v] : *f) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Text can be held either as an owned string or as a view; both are returned as a view.
std::optional<std::string_view> Value::asText() const {
  if (auto p = std::get_if<std::string>(&v_)) return std::string_view(*p);
  if (auto p = std::get_if<std::string_view>(&v_)) return *p;
  return std::nullopt;
}

// Null is false, a bool is itself, and text or a list is true when non-empty. Anything else,
// including an empty record, is true.
bool Value::truthy() const {
  if (isNull()) return false;
  if (auto b = asBool()) return *b;
  if (auto s = asText()) return !s->empty();
  if (auto l = asList()) return !l->empty();
  return true;  // a record
}

namespace {

using html::Ctx;
using html::St;

// ---------------------------------------------------------------------------
// Lexing

struct Item {
  enum Kind { Text, Action } kind;
  std::string text;  // raw text, or the action's content without delimiters and trim markers
  // The line on which the item starts in the source, before any trimming.
  int line;
};

bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string parseError(std::string_view file, int line, std::string_view what) {
  return "template: " + std::string(file) + ":" + std::to_string(line) + ": " + std::string(what);
}

int countLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += (c == '\n');
  return n;
}

// The loop also runs at `pos == src.size()`, so the text after the last action still becomes an
// item. `trimNext` carries a ` -}}` marker forward to strip leading whitespace from the following
// text.
Result<std::vector<Item>> lex(std::string_view file, std::string_view src) {
  std::vector<Item> items;
  int line = 1;
  std::size_t pos = 0;
  bool trimNext = false;
  while (pos <= src.size()) {
    std::size_t open = src.find("{{", pos);
    std::string_view text = src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    // A text item keeps the line where its raw text began, even when trimming removes its leading
    // newlines.
    int textLine = line;
    line += countLines(text);
    std::string_view kept = text;
    if (trimNext) {
      while (!kept.empty() && isTrimSpace(kept.front())) kept.remove_prefix(1);
    }
    if (open == std::string_view::npos) {
      if (!kept.empty()) items.push_back({Item::Text, std::string(kept), textLine});
      break;
    }
    std::size_t p = open + 2;
    bool trimBefore = false;
    // A trim marker is a `-` followed by whitespace. `{{-3}}` is therefore not trimmed, and its
    // action body starts at the `-`.
    if (p + 1 < src.size() && src[p] == '-' && isTrimSpace(src[p + 1])) {
      trimBefore = true;
      p += 2;
    }
    if (trimBefore) {
      while (!kept.empty() && isTrimSpace(kept.back())) kept.remove_suffix(1);
    }
    if (!kept.empty()) items.push_back({Item::Text, std::string(kept), textLine});

    // Find the end of the action, skipping over a comment and quoted strings.
    std::size_t q = p;
    while (q < src.size() && isTrimSpace(src[q])) ++q;
    std::size_t close = std::string_view::npos;
    bool comment = src.substr(q).starts_with("/*");
    if (comment) {
      std::size_t endc = src.find("*/", q + 2);
      if (endc == std::string_view::npos) return fail(parseError(file, line, "unclosed comment"));
      close = src.find("}}", endc + 2);
    } else {
      bool inStr = false;
      // A normal action must close on its own line. Inside quotes, a backslash skips the next
      // character, so neither `\"` nor a `}}` inside a string ends the action. Stopping at `k + 1
      // < size` keeps `src[k + 1]` in range.
      for (std::size_t k = q; k + 1 < src.size(); ++k) {
        if (src[k] == '\n') return fail(parseError(file, line, "unclosed action"));
        if (inStr) {
          if (src[k] == '\\') {
            ++k;
          } else if (src[k] == '"') {
            inStr = false;
          }
        } else if (src[k] == '"') {
          inStr = true;
        } else if (src[k] == '}' && src[k + 1] == '}') {
          close = k;
          break;
        }
      }
    }
    if (close == std::string_view::npos) return fail(parseError(file, line, "unclosed action"));
    std::string_view body = src.substr(p, close - p);
    bool trimAfter = false;
    // For a body such as `.x -`, the trailing ` -` is removed and marks the next text for
    // trimming.
    if (body.size() >= 2 && body.back() == '-' && isTrimSpace(body[body.size() - 2])) {
      trimAfter = true;
      body.remove_suffix(2);
    }
    // Comments produce no item, but their trim markers still apply to the text around them.
    if (!comment) items.push_back({Item::Action, std::string(body), line});
    // Advances `line` by the newlines of the whole action, from `{{` through `}}`, so a multi-line
    // comment keeps later lines right.
    line += countLines(src.substr(open, close + 2 - open));
    trimNext = trimAfter;
    pos = close + 2;
  }
  return items;
}

// Splits on whitespace but keeps a quoted string, quotes included, as one word. A backslash skips
// the next character. An unclosed quote runs to the end of the input.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (isTrimSpace(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[i] == '"') {
      ++j;
      while (j < s.size() && s[j] != '"') j += (s[j] == '\\') ? 2 : 1;
      j = std::min(j + 1, s.size());
    } else {
      while (j < s.size() && !isTrimSpace(s[j])) ++j;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parse tree

struct Pipe {
  // Set by a leading `not`; only conditions accept it.
  bool negate = false;
  bool fromRoot = false;             // $ rather than .
  std::vector<std::string> fields;  // empty: the value itself
};

// Text escapes for HTML. Url is for output inside a URL attribute after its value has begun.
// UrlStart is for output at the very start of such a value, where the URL's scheme is checked.
enum class Escaper { Text, Url, UrlStart };

// List is a define block's root. `text` is used by Text nodes, `pipe` by the actions, `esc` only
// by Output, and `body`/`elseBody` by If, With and Range.
struct Node {
  enum Kind { List, Text, Output, If, With, Range } kind = List;
  std::string text;
  Pipe pipe;
  Escaper esc = Escaper::Text;
  int line = 0;
  std::vector<Node> body;
  std::vector<Node> elseBody;
};

namespace {

class Parser {
 public:
  Parser(std::string_view file, std::vector<Item> items) : file_(file), items_(std::move(items)) {}

  // The top level: only blank text and define blocks.
  Result<std::vector<std::pair<std::string, std::shared_ptr<const Node>>>> parseFile() {
    // Each define is parsed from the default context and must end at `{{end}}` back in that
    // context. A block ending at `{{else}}`, or with a tag or attribute left open, fails. The name
    // is taken between its quotes without unescaping. Only whitespace text may lie between blocks.
    std::vector<std::pair<std::string, std::shared_ptr<const Node>>> defs;
    while (pos_ < items_.size()) {
      const Item& it = items_[pos_++];
      if (it.kind == Item::Text) {
        for (char c : it.text) {
          if (!isTrimSpace(c)) return fail(parseError(file_, it.line, "text outside a define block"));
        }
        continue;
      }
      auto w = words(it.text);
      if (w.size() != 2 || w[0] != "define" || w[1].size() < 2 || w[1].front() != '"' || w[1].back() != '"') {
        return fail(parseError(file_, it.line, "expected {{define \"name\"}} at top level"));
      }
      std::string name = w[1].substr(1, w[1].size() - 2);
      Node root;
      root.kind = Node::List;
      root.line = it.line;
      Ctx end;
      std::string term;
      auto st = parseList(root.body, Ctx{}, end, term);
      if (!st) return fail(st.error());
      if (term != "end") return fail(parseError(file_, it.line, "define \"" + name + "\" is not closed"));
      if (!(end == Ctx{})) {
        return fail(parseError(file_, it.line, "define \"" + name + "\" ends inside a tag or attribute"));
      }
      defs.emplace_back(name, std::make_shared<const Node>(std::move(root)));
    }
    if (defs.empty()) return fail(parseError(file_, 1, "no define block"));
    return defs;
  }

 private:
  // Parses items into `out` until {{end}} or {{else}} (reported in `term`) or
  // the end of input (term empty). `ctx` is the HTML context at the start;
  // `end` receives the context at the terminator.
  Status parseList(std::vector<Node>& out, Ctx ctx, Ctx& end, std::string& term) {
    // `pos_` is a shared cursor, so nested calls consume the items of their blocks. `ctx` is a
    // copy, advanced over every literal text.
    while (pos_ < items_.size()) {
      const Item& it = items_[pos_++];
      if (it.kind == Item::Text) {
        Node n;
        n.kind = Node::Text;
        n.text = it.text;
        n.line = it.line;
        ctx = html::advance(std::move(ctx), it.text);
        out.push_back(std::move(n));
        continue;
      }
      auto w = words(it.text);
      if (w.empty()) return fail(parseError(file_, it.line, "empty action"));
      const std::string& kw = w[0];
      if (kw == "end" || kw == "else") {
        if (w.size() != 1) return fail(parseError(file_, it.line, "unexpected words after " + kw));
        term = kw;
        end = ctx;
        return {};
      }
      if (kw == "define") return fail(parseError(file_, it.line, "define inside a define block"));
      if (kw == "if" || kw == "with" || kw == "range") {
        Node n;
        n.kind = kw == "if" ? Node::If : kw == "with" ? Node::With : Node::Range;
        n.line = it.line;
        auto pipe = parsePipe(w, 1, it.line);
        if (!pipe) return fail(pipe.error());
        n.pipe = *pipe;
        Ctx bodyEnd;
        std::string t;
        auto st = parseList(n.body, ctx, bodyEnd, t);
        if (!st) return st;
        // Without an else, the else branch "ends" where the block began. An if or with without
        // else must therefore end in its starting context, so `{{if .x}}<a href="{{end}}` fails. A
        // range body must also return to its start, since it may repeat.
        Ctx elseEnd = ctx;
        if (t == "else") {
          std::string t2;
          st = parseList(n.elseBody, ctx, elseEnd, t2);
          if (!st) return st;
          t = t2;
        }
        if (t != "end") return fail(parseError(file_, it.line, "{{" + kw + "}} is not closed"));
        if (!(bodyEnd == elseEnd) || (n.kind == Node::Range && !(bodyEnd == ctx))) {
          return fail(parseError(file_, it.line, "{{" + kw + "}} branches end in different HTML contexts"));
        }
        ctx = bodyEnd;
        out.push_back(std::move(n));
        continue;
      }
      // An output action.
      auto pipe = parsePipe(w, 0, it.line);
      if (!pipe) return fail(pipe.error());
      Node n;
      n.kind = Node::Output;
      n.line = it.line;
      n.pipe = *pipe;
      if (n.pipe.negate) return fail(parseError(file_, it.line, "not can only be used in a condition"));
      // Output is allowed only in text content or inside a quoted attribute value. An unquoted
      // value or a position inside a tag is an error.
      switch (ctx.st) {
        case St::Text:
          n.esc = Escaper::Text;
          break;
        case St::ValueDq:
        case St::ValueSq:
          // In a URL attribute, only the first output at the value's start gets UrlStart. Setting
          // `valueStarted` makes later outputs in the same value use Url.
          n.esc = !ctx.urlAttr ? Escaper::Text : ctx.valueStarted ? Escaper::Url : Escaper::UrlStart;
          ctx.valueStarted = true;
          break;
        default:
          return fail(parseError(file_, it.line, "{{" + it.text + "}} stands where no value may be inserted"));
      }
      out.push_back(std::move(n));
    }
    term.clear();
    end = ctx;
    return {};
  }

  // Accepts an optional `not`, then exactly one word: `.`, `$`, `.a.b` or `$.a.b`. For example,
  // `$.page.title` gives `fromRoot` with fields {page, title}. A word like `$x` fails because no
  // dot follows the `$`.
  Result<Pipe> parsePipe(const std::vector<std::string>& w, std::size_t i, int line) {
    Pipe p;
    if (i < w.size() && w[i] == "not") {
      p.negate = true;
      ++i;
    }
    if (i + 1 != w.size()) return fail(parseError(file_, line, "expected one value"));
    std::string_view a = w[i];
    if (a.starts_with("$")) {
      p.fromRoot = true;
      a.remove_prefix(1);
      if (a.empty()) return p;
    }
    if (!a.starts_with(".")) return fail(parseError(file_, line, "unknown value " + w[i]));
    if (a == ".") return p;
    a.remove_prefix(1);
    while (true) {
      std::size_t dot = a.find('.');
      std::string_view f = a.substr(0, dot);
      // Rejects empty segments such as `.a..b`, `..` or a trailing dot.
      if (f.empty()) return fail(parseError(file_, line, "bad field chain " + w[i]));
      for (char c : f) {
        if (!ascii::isAlnum(c) && c != '_') {
          return fail(parseError(file_, line, "bad field name in " + w[i]));
        }
      }
      p.fields.emplace_back(f);
      if (dot == std::string_view::npos) break;
      a.remove_prefix(dot + 1);
    }
    return p;
  }

  std::string file_;
  std::vector<Item> items_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Execution

// Runs a page. With `out` null it only counts the bytes the page would take
// (`size`), so that the output can then be grown once to its exact size.
struct Exec {
  // `name` is used only in error messages, and `root` is what `$` resolves to.
  std::string_view name;
  const Value& root;
  std::string* out;
  std::size_t size = 0;

  void put(std::string_view s) {
    if (out != nullptr) {
      out->append(s);
    } else {
      size += s.size();
    }
  }

  void putEscaped(std::string_view s) {
    if (out != nullptr) {
      appendEscapedText(*out, s);
    } else {
      size += escapedTextSize(s);
    }
  }

  std::string err(int line, std::string_view what) const {
    return "template: " + std::string(name) + ":" + std::to_string(line) + ": " + std::string(what);
  }

  // Walks the fields from the root or from dot. The error says whether a step failed on a
  // non-record or null value, or on a missing field, and gives the path so far, e.g. ".a.b".
  Result<const Value*> eval(const Pipe& p, const Value& dot, int line) const {
    const Value* v = p.fromRoot ? &root : &dot;
    std::string chain;
    for (const auto& f : p.fields) {
      chain += "." + f;
      if (!v->asFields()) return fail(err(line, "can't evaluate field " + f + " of " + (v->isNull() ? "no value" : "a non-record") + " at " + chain));
      const Value* next = v->field(f);
      if (!next) return fail(err(line, "can't evaluate field " + f + " at " + chain));
      v = next;
    }
    return v;
  }

  Status run(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) {
      auto st = one(n, dot);
      if (!st) return st;
    }
    return {};
  }

  Status one(const Node& n, const Value& dot) {
    switch (n.kind) {
      case Node::List:
        return run(n.body, dot);
      case Node::Text:
        put(n.text);
        return {};
      case Node::Output: {
        auto v = eval(n.pipe, dot, n.line);
        if (!v) return fail(v.error());
        std::string_view s;
        // Text prints as it is, a bool as "true" or "false", and null as nothing, since `s` stays
        // empty. Lists and records fail.
        if (auto t = (*v)->asText()) {
          s = *t;
        } else if (auto b = (*v)->asBool()) {
          s = *b ? "true" : "false";
        } else if (!(*v)->isNull()) {
          return fail(err(n.line, "can't print a list or record"));
        }
        switch (n.esc) {
          case Escaper::Text:
            putEscaped(s);
            break;
          case Escaper::UrlStart: {
            // The scheme is checked only when a `:` comes before any `/`, `?` or `#`, so a
            // relative "a/b:c" passes. The scheme is compared in lower case, and anything other
            // than http, https or mailto becomes "about:invalid". Every URL is then
            // path-normalized and HTML-escaped.
            std::size_t k = s.find_first_of(":/?#");
            if (k != std::string_view::npos && s[k] == ':') {
              std::string scheme = ascii::toLower(s.substr(0, k));
              if (scheme != "http" && scheme != "https" && scheme != "mailto") s = "about:invalid";
            }
            putEscaped(urlPathNormalize(s));
            break;
          }
          case Escaper::Url:
            putEscaped(urlPathNormalize(s));
            break;
        }
        return {};
      }
      case Node::If:
      case Node::With: {
        auto v = eval(n.pipe, dot, n.line);
        if (!v) return fail(v.error());
        // `not` flips the truth test. A with body gets the evaluated value as dot, even under
        // `not`. The else body keeps the outer dot.
        bool cond = (*v)->truthy() != n.pipe.negate;
        if (cond) return run(n.body, n.kind == Node::With ? **v : dot);
        return run(n.elseBody, dot);
      }
      case Node::Range: {
        auto v = eval(n.pipe, dot, n.line);
        if (!v) return fail(v.error());
        const Value::List* l = (*v)->asList();
        // Null ranges like an empty list and runs the else body. Each list element becomes dot for
        // one pass of the body, and the first error stops the loop.
        if (!l && !(*v)->isNull()) return fail(err(n.line, "range over a value that is not a list"));
        if (!l || l->empty()) return run(n.elseBody, dot);
        for (const Value& e : *l) {
          auto st = run(n.body, e);
          if (!st) return st;
        }
        return {};
      }
    }
    return {};
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TemplateSet

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

Status TemplateSet::parse(std::string_view fileName, std::string_view source) {
  auto items = lex(fileName, source);
  if (!items) return fail(items.error());
  Parser p(fileName, std::move(*items));
  auto defs = p.parseFile();
  if (!defs) return fail(defs.error());
  // Duplicates are checked both against names already in `defs_` and against earlier names in the
  // same file. Only then is anything added, so a failing file adds no definitions.
  for (std::size_t i = 0; i < defs->size(); ++i) {
    const std::string& name = (*defs)[i].first;
    bool repeated = defs_.contains(name);
    for (std::size_t j = 0; j < i; ++j) repeated = repeated || (*defs)[j].first == name;
    if (repeated) {
      return fail("template: " + std::string(fileName) + ": redefinition of template \"" + name + "\"");
    }
  }
  for (auto& [name, node] : *defs) defs_.emplace(name, std::move(node));
  return {};
}

bool TemplateSet::has(std::string_view name) const { return defs_.find(name) != defs_.end(); }

Status TemplateSet::execute(std::string& out, std::string_view name, const Value& data) const {
  auto it = defs_.find(name);
  if (it == defs_.end()) return fail("template: no template \"" + std::string(name) + "\"");
  Exec measure{name, data, nullptr};
  // The counting pass runs the whole template once. If it fails, the reserve is skipped and the
  // writing pass reports the same error. On failure `out` keeps whatever was appended before the
  // error.
  if (measure.one(*it->second, data)) out.reserve(out.size() + measure.size);
  Exec ex{name, data, &out};
  return ex.one(*it->second, data);
}

}  // namespace vorl::web
