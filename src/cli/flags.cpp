#include "cli/flags.hpp"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>
#include <utility>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::cli {

namespace {

// Underscores may only separate digits (a base prefix counts as a digit):
// never first, never last, never two in a row.
bool underscores_ok(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ascii::to_lower(s[1]) == 'b' || ascii::to_lower(s[1]) == 'o' || ascii::to_lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ascii::to_lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ascii::hex_value(c) >= 0)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The errors of integer parsing, worded for the flag parser's messages.
Error syntax_error() { return Error("parse error"); }
Error range_error() { return Error("value out of range"); }

// Unsigned magnitude with automatic base. Overflow is reported as soon as it
// happens, before later characters are looked at.
Result<std::uint64_t> parse_uint64(std::string_view s) {
  if (s.empty()) return fail(syntax_error());
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && ascii::to_lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ascii::to_lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ascii::to_lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = max / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = ascii::hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return fail(syntax_error());
    if (n >= cutoff) return fail(range_error());
    n *= base;
    const std::uint64_t n1 = n + static_cast<unsigned>(d);
    if (n1 < n) return fail(range_error());
    n = n1;
  }
  if (underscores && !underscores_ok(whole)) return fail(syntax_error());
  return n;
}

std::string int_text(std::int64_t v) { return std::to_string(v); }

}  // namespace

Result<std::int64_t> parse_int64(std::string_view s) {
  if (s.empty()) return fail(syntax_error());
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const Result<std::uint64_t> mag = parse_uint64(s);
  if (!mag) return fail(mag.error());
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (*mag > limit || (!neg && *mag == limit)) return fail(range_error());
  if (!neg) return static_cast<std::int64_t>(*mag);
  // -mag without signed overflow for mag == 2^63.
  return *mag == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

void FlagSet::define(std::string name, Flag flag) { flags_.insert_or_assign(std::move(name), std::move(flag)); }

void FlagSet::text(std::string& target, std::string name, std::string def, std::string help) {
  target = def;
  Flag f;
  f.kind = FlagKind::Text;
  f.help = std::move(help);
  f.text_default = std::move(def);
  f.text_target = &target;
  define(std::move(name), std::move(f));
}

void FlagSet::boolean(bool& target, std::string name, bool def, std::string help) {
  target = def;
  Flag f;
  f.kind = FlagKind::Bool;
  f.help = std::move(help);
  f.bool_default = def;
  f.bool_target = &target;
  define(std::move(name), std::move(f));
}

void FlagSet::integer(std::int64_t& target, std::string name, std::int64_t def, std::string help) {
  defineInt(FlagKind::Int, target, std::move(name), def, std::move(help));
}

void FlagSet::int64(std::int64_t& target, std::string name, std::int64_t def, std::string help) {
  defineInt(FlagKind::Int64, target, std::move(name), def, std::move(help));
}

// Both integer kinds hold a 64-bit value; they differ only in their kind.
void FlagSet::defineInt(FlagKind kind, std::int64_t& target, std::string name, std::int64_t def, std::string help) {
  target = def;
  Flag f;
  f.kind = kind;
  f.help = std::move(help);
  f.int_default = def;
  f.int_target = &target;
  define(std::move(name), std::move(f));
}

ParseResult FlagSet::fail(std::ostream& err, const std::string& message) const {
  err << message << '\n';
  print_usage(err);
  return ParseResult::Failed;
}

ParseResult FlagSet::parse(const std::vector<std::string>& args, std::ostream& err) {
  positional_.clear();
  given_.clear();
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // first non-flag: positional from here
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);

    bool has_value = false;
    std::string value;
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }

    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        print_usage(err);
        return ParseResult::Help;
      }
      return fail(err, "flag provided but not defined: -" + name);
    }
    const Flag& f = it->second;
    given_.insert(name);

    if (f.kind == FlagKind::Bool) {
      if (!has_value) {
        *f.bool_target = true;
        continue;
      }
      const std::optional<bool> b = parse_bool(value);
      if (!b) return fail(err, "invalid boolean value " + text::quote(value) + " for -" + name + ": parse error");
      *f.bool_target = *b;
      continue;
    }

    if (!has_value) {
      if (i + 1 >= args.size()) return fail(err, "flag needs an argument: -" + name);
      value = args[++i];
    }
    if (f.kind == FlagKind::Text) {
      *f.text_target = value;
      continue;
    }
    const Result<std::int64_t> n = parse_int64(value);
    if (!n) return fail(err, "invalid value " + text::quote(value) + " for flag -" + name + ": " + n.error().message());
    *f.int_target = *n;
  }
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseResult::Ok;
}

void FlagSet::print_usage(std::ostream& w) const {
  std::string b = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string entry = "  -" + name;
    switch (f.kind) {
      case FlagKind::Text:
        entry += " string";
        break;
      case FlagKind::Int:
      case FlagKind::Int64:
        entry += " int";
        break;
      case FlagKind::Bool:
        break;
    }
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : f.help) {
      if (c == '\n') {
        entry += "\n    \t";
      } else {
        entry += c;
      }
    }
    switch (f.kind) {
      case FlagKind::Text:
        if (!f.text_default.empty()) entry += " (default " + text::quote(f.text_default) + ")";
        break;
      case FlagKind::Bool:
        if (f.bool_default) entry += " (default true)";
        break;
      case FlagKind::Int:
      case FlagKind::Int64:
        if (f.int_default != 0) entry += " (default " + int_text(f.int_default) + ")";
        break;
    }
    entry += '\n';
    b += entry;
  }
  w << b;
}

}  // namespace vorl::cli
