#pragma once
// The command-line flag parser that every command uses.
//
// Syntax: one or two leading dashes; `-name=value` or `-name value`; boolean
// flags stand alone (or take `=value`). Flags may stand before, between and
// after the positional arguments (an argument that does not begin with a
// dash, or a lone `-`); a lone `--` is consumed and everything after it is
// positional. A command says how many positional arguments it takes, and
// one more is refused like a bad flag. A failure writes its message line
// (and, for an unknown flag with a close name, a "did you mean" line) and
// then the usage listing; `-h` / `-help` (when not defined as flags) write
// the listing alone and report a help request.
//
// Why our own: the exact messages, the listing's layout (sorted names, type
// words, tab placement, quoted text defaults), one-or-two-dash equivalence
// and the integer syntax with base prefixes and underscores are all fixed
// for users and scripts; the parsers packaged for Debian (getopt_long,
// Boost.Program_options, CLI11, cxxopts) each word and lay these out their
// own way.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vorl::cli {

enum class FlagKind { Text, Bool, Int, Int64 };

enum class ParseResult {
  Ok,      // every flag parsed; positional() holds the rest
  Help,    // -h / -help: the listing was written
  Failed,  // a message and the listing were written
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag bound to `target`, which is set to `def` at once and to
  // the parsed value later. `target` must outlive the flag set's use.
  // Both integer kinds hold a 64-bit signed value; they differ only in name.
  void text(std::string& target, std::string name, std::string def, std::string help);
  void boolean(bool& target, std::string name, bool def, std::string help);
  void integer(std::int64_t& target, std::string name, std::int64_t def, std::string help);
  void int64(std::int64_t& target, std::string name, std::int64_t def, std::string help);

  // Parses `args`, of which at most `maxPositional` may be positional (the
  // first one past that number fails the parse as an unexpected argument).
  // All messages and the listing go to `err`.
  ParseResult parse(const std::vector<std::string>& args, std::ostream& err, std::size_t maxPositional);

  // Writes a usage error of the command's own (`message`, then the listing)
  // and reports a failed parse.
  ParseResult fail(std::ostream& err, const std::string& message) const;

  // Whether the last parse set the flag from the command line.
  bool given(const std::string& name) const { return given_.contains(name); }

  // The arguments that are not flags, in order.
  const std::vector<std::string>& positional() const { return positional_; }

  // How many of positional() stood before a lone `--` (all of them when
  // there was none).
  std::size_t beforeDashes() const { return beforeDashes_; }

  // The names of the defined flags, in the listing's order.
  std::vector<std::string> names() const;

  // "Usage of <name>:\n" and one entry per flag in ascending byte order.
  void printUsage(std::ostream& w) const;

  const std::string& name() const { return name_; }

 private:
  struct Flag {
    FlagKind kind = FlagKind::Text;
    std::string help;
    std::string textDefault;
    bool boolDefault = false;
    std::int64_t intDefault = 0;
    std::string* textTarget = nullptr;
    bool* boolTarget = nullptr;
    std::int64_t* intTarget = nullptr;
  };

  void define(std::string name, Flag flag);
  void defineInt(FlagKind kind, std::int64_t& target, std::string name, std::int64_t def, std::string help);
  std::string name_;
  std::map<std::string, Flag> flags_;  // std::less<std::string> orders by bytes
  std::vector<std::string> positional_;
  std::size_t beforeDashes_ = 0;
  std::set<std::string> given_;
};

// Positional-argument limits for FlagSet::parse.
inline constexpr std::size_t kNoPositional = 0;
inline constexpr std::size_t kAnyPositional = static_cast<std::size_t>(-1);

// Of `known`, the one closest to `typed`, when one is close enough to be
// what was meant: `typed` is a prefix of it, or a letter or two away (an
// omission, an extra letter, a wrong one, two swapped). nullopt when none
// is, or when two are equally close.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& known);

// Strict integer parsing with an automatic base: optional sign, then decimal,
// 0x/0X hexadecimal, 0o/0O or a leading 0 octal, 0b/0B binary, with single
// underscores allowed between digits. Fails with "parse error" or "value out
// of range".
Result<std::int64_t> parseInt64(std::string_view s);

// True/false words: 1 t T TRUE true True / 0 f F FALSE false False; nullopt
// for anything else.
std::optional<bool> parseBool(std::string_view s);

}  // namespace vorl::cli
