/*
 * Implements a command-line flag parser. A FlagSet keeps named flags, and each flag holds a
 * pointer to a caller's variable; text, boolean, integer and int64 register a flag and write its
 * default into that variable at once. parse then walks the arguments, writes each parsed value
 * through the stored pointer and collects the positional arguments. Integer values go through
 * parseInt64, which takes a sign, base prefixes and digit-separating underscores, and rejects
 * overflow. An undefined flag gets a suggestion from closest, which uses edit distance, and every
 * error is printed followed by the usage listing.
 */
#include "cli/flags.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace vorl::cli {

namespace {

// Underscores may only separate digits (a base prefix counts as a digit):
// never first, never last, never two in a row.
bool underscoresOk(std::string_view s) {
  // Example: "1_000" passes; "1__0" fails at the second underscore; "1_" fails at the end because
  // saw is left at '_'; "0x_ff" passes, because the prefix sets saw to '0'.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  // A leading sign is skipped so that it is not taken as "anything else" ahead of the first digit.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (ascii::toLower(s[1]) == 'b' || ascii::toLower(s[1]) == 'o' || ascii::toLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = ascii::toLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // In hex the letters a to f count as digits too, so "0xa_b" is accepted.
    if ((c >= '0' && c <= '9') || (hex && ascii::hexValue(c) >= 0)) {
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
Error syntaxError() { return Error("parse error"); }
Error rangeError() { return Error("value out of range"); }

// Unsigned magnitude with automatic base. Overflow is reported as soon as it
// happens, before later characters are looked at.
Result<std::uint64_t> parseUint64(std::string_view s) {
  if (s.empty()) return fail(syntaxError());
  const std::string_view whole = s;
  unsigned base = 10;
  // The prefixes 0b, 0o and 0x need at least one character after them. Any other leading 0 means
  // octal, so "017" is 15. A lone "0" leaves nothing after the prefix and yields 0. "0x" on its
  // own falls to octal, and its 'x' is then a syntax error.
  if (s[0] == '0') {
    if (s.size() >= 3 && ascii::toLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ascii::toLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && ascii::toLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // If n is at least cutoff, n * base would exceed 2^64-1. In base 10, cutoff is
  // 1844674407370955162. The check on n1 below catches the addition of the digit wrapping around.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    // Underscores are skipped while the digits accumulate. Their placement is checked only
    // afterwards, against the whole text with its prefix, so overflow or a bad digit is reported
    // before a misplaced underscore.
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = ascii::hexValue(c);
    // hexValue serves every base, and the digit is then checked against the base, so '8' in an
    // octal number is a syntax error.
    if (d < 0 || static_cast<unsigned>(d) >= base) return fail(syntaxError());
    if (n >= cutoff) return fail(rangeError());
    n *= base;
    const std::uint64_t n1 = n + static_cast<unsigned>(d);
    if (n1 < n) return fail(rangeError());
    n = n1;
  }
  if (underscores && !underscoresOk(whole)) return fail(syntaxError());
  return n;
}

std::string intText(std::int64_t v) { return std::to_string(v); }

}  // namespace

// The sign is taken here and the rest goes to parseUint64, so a second sign, as in "+-5", reaches
// it as a non-digit and is a syntax error.
Result<std::int64_t> parseInt64(std::string_view s) {
  if (s.empty()) return fail(syntaxError());
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const Result<std::uint64_t> mag = parseUint64(s);
  if (!mag) return fail(mag.error());
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // Positive values go up to 2^63-1 and negative magnitudes up to 2^63. "9223372036854775808" is
  // out of range, while "-9223372036854775808" gives INT64_MIN.
  if (*mag > kLimit || (!neg && *mag == kLimit)) return fail(rangeError());
  if (!neg) return static_cast<std::int64_t>(*mag);
  // -mag without signed overflow for mag == 2^63.
  return *mag == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
}

namespace {

// The edit distance of `a` and `b` counting an omitted, added or changed
// letter and two neighbours swapped as one edit each.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b; the first row
  // and column are the distances from the empty string.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // An adjacent swap costs one edit, so editDistance("hepl", "help") is 1 rather than 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& known) {
  // Names are compared without regard to case; a name typed in capitals is
  // still the name.
  std::string t(typed);
  for (char& c : t) c = ascii::toLower(c);
  // Scores in half edits: a prefix of a name counts half, an edit one; one
  // edit is close for names of three to four letters, two for longer ones.
  // Two letters or fewer are too short to guess from, except as a prefix.
  const std::size_t limit = t.size() < 3 ? 1 : t.size() <= 4 ? 2 : 4;
  std::optional<std::string> best;
  std::size_t bestScore = SIZE_MAX;
  bool tie = false;
  for (const std::string& k : known) {
    std::size_t score = SIZE_MAX;
    // Only the typed text is lowercased. A score of 0 comes about when parse did not find the name
    // as typed, as with "-Repo" for a flag "repo".
    if (t.size() >= 2 && k.starts_with(t)) {
      score = k.size() == t.size() ? 0 : 1;
    } else if (t.size() >= 3) {
      score = 2 * editDistance(t, k);
    }
    if (score > limit) continue;
    if (score < bestScore) {
      best = k;
      bestScore = score;
      tie = false;
    } else if (score == bestScore) {
      // Two names at the best score give no suggestion: "re" is a prefix of both "repo" and
      // "remote", so nothing is suggested. A later, strictly better score clears the tie.
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

// Only these twelve spellings are accepted; "yes" or "on" give nullopt, which parse reports as an
// invalid boolean value.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Defining a name again replaces the earlier flag; the earlier target keeps its default and is no
// longer written by parse.
void FlagSet::define(std::string name, Flag flag) { flags_.insert_or_assign(std::move(name), std::move(flag)); }

// The target holds its default even if parse is never called or fails. Because the flag stores the
// target's address, the target must outlive every parse call.
void FlagSet::text(std::string& target, std::string name, std::string def, std::string help) {
  target = def;
  Flag f;
  f.kind = FlagKind::Text;
  f.help = std::move(help);
  f.textDefault = std::move(def);
  f.textTarget = &target;
  define(std::move(name), std::move(f));
}

void FlagSet::boolean(bool& target, std::string name, bool def, std::string help) {
  target = def;
  Flag f;
  f.kind = FlagKind::Bool;
  f.help = std::move(help);
  f.boolDefault = def;
  f.boolTarget = &target;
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
  f.intDefault = def;
  f.intTarget = &target;
  define(std::move(name), std::move(f));
}

ParseResult FlagSet::fail(std::ostream& err, const std::string& message) const {
  err << message << '\n';
  printUsage(err);
  return ParseResult::Failed;
}

std::vector<std::string> FlagSet::names() const {
  std::vector<std::string> out;
  out.reserve(flags_.size());
  for (const auto& [name, f] : flags_) out.push_back(name);
  return out;
}

// The positional arguments, the given names and the "--" mark are reset on each call, but the
// targets are not: values from an earlier parse stay where a later one does not set them.
ParseResult FlagSet::parse(const std::vector<std::string>& args, std::ostream& err, std::size_t maxPositional) {
  positional_.clear();
  given_.clear();
  beforeDashes_ = SIZE_MAX;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" and any argument that does not start with '-' are positional, and they may come
    // between flags: "a -m x b" gives the positional arguments a and b.
    if (s.size() < 2 || s[0] != '-') {  // not a flag: positional
      positional_.push_back(s);
      continue;
    }
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      // Everything after "--" is positional, even text that looks like a flag; beforeDashes_
      // records how many positional arguments came before it.
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        beforeDashes_ = positional_.size();
        positional_.insert(positional_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
        break;
      }
    }
    std::string name = s.substr(dashes);
    // Rejects "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(err, "bad flag syntax: " + s);

    bool hasValue = false;
    std::string value;
    // "-m=" sets an empty value and does not take the next argument.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }

    const auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h act as requests only when no flag of that name is defined, and they return Help
      // rather than Failed.
      if (name == "help" || name == "h") {
        printUsage(err);
        return ParseResult::Help;
      }
      err << "flag provided but not defined: -" << name << '\n';
      if (const auto near = closest(name, names())) {
        // The suggestion repeats as many dashes as the user typed.
        err << "did you mean " << std::string(dashes, '-') << *near << "?\n";
      }
      printUsage(err);
      return ParseResult::Failed;
    }
    const Flag& f = it->second;
    given_.insert(name);

    // A boolean flag never takes the next argument: "-a false" sets the flag to true and leaves
    // "false" as a positional argument, while "-a=false" clears it.
    if (f.kind == FlagKind::Bool) {
      if (!hasValue) {
        *f.boolTarget = true;
        continue;
      }
      const std::optional<bool> b = parseBool(value);
      if (!b) return fail(err, "invalid boolean value " + text::quote(value) + " for -" + name + ": parse error");
      *f.boolTarget = *b;
      continue;
    }

    // The next argument is taken as it is, even when it starts with '-': "-m -x" sets the message
    // to "-x".
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail(err, "flag needs an argument: -" + name);
      value = args[++i];
    }
    if (f.kind == FlagKind::Text) {
      *f.textTarget = value;
      continue;
    }
    // Int and Int64 flags are parsed alike, over the full 64-bit range.
    const Result<std::int64_t> n = parseInt64(value);
    if (!n) return fail(err, "invalid value " + text::quote(value) + " for flag -" + name + ": " + n.error().message());
    *f.intTarget = *n;
  }
  if (beforeDashes_ == SIZE_MAX) beforeDashes_ = positional_.size();
  // Arguments after "--" count toward the limit too, and the error names the first one past it.
  if (positional_.size() > maxPositional) {
    return fail(err, "unexpected argument " + text::quote(positional_[maxPositional]));
  }
  return ParseResult::Ok;
}

void FlagSet::printUsage(std::ostream& w) const {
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
    // An entry of four characters or fewer is a one-letter boolean flag such as "  -a", and its
    // help stays on the same line after a tab; any longer entry, such as "  -m string", puts its
    // help on an indented line of its own.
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
        // A default is shown only when it is non-empty, true or non-zero.
        if (!f.textDefault.empty()) entry += " (default " + text::quote(f.textDefault) + ")";
        break;
      case FlagKind::Bool:
        if (f.boolDefault) entry += " (default true)";
        break;
      case FlagKind::Int:
      case FlagKind::Int64:
        if (f.intDefault != 0) entry += " (default " + intText(f.intDefault) + ")";
        break;
    }
    entry += '\n';
    b += entry;
  }
  w << b;
}

}  // namespace vorl::cli
