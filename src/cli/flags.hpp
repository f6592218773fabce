#pragma once
// The command-line flag parser that every command uses.
//
// Syntax: one or two leading dashes; `-name=value` or `-name value`; boolean
// flags stand alone (or take `=value`); parsing stops at the first argument
// that is not a flag, or after a lone `--`, which is consumed. Whatever is
// left is available as the positional arguments. A failure writes its
// message line and then the usage listing; `-h` / `-help` (when not defined
// as flags) write the listing alone and report a help request.
//
// Why our own: the exact messages, the listing's layout (sorted names, type
// words, tab placement, quoted text defaults), one-or-two-dash equivalence
// and the integer syntax with base prefixes and underscores are all fixed
// for users and scripts; the parsers packaged for Debian (getopt_long,
// Boost.Program_options, CLI11, cxxopts) each word and lay these out their
// own way, and none stops at the first positional argument with these rules.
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

  // Parses `args`. All messages and the listing go to `err`.
  ParseResult parse(const std::vector<std::string>& args, std::ostream& err);

  // Whether the last parse set the flag from the command line.
  bool given(const std::string& name) const { return given_.contains(name); }

  // The arguments left after the flags.
  const std::vector<std::string>& positional() const { return positional_; }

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
  ParseResult fail(std::ostream& err, const std::string& message) const;

  std::string name_;
  std::map<std::string, Flag> flags_;  // std::less<std::string> orders by bytes
  std::vector<std::string> positional_;
  std::set<std::string> given_;
};

// Strict integer parsing with an automatic base: optional sign, then decimal,
// 0x/0X hexadecimal, 0o/0O or a leading 0 octal, 0b/0B binary, with single
// underscores allowed between digits. Fails with "parse error" or "value out
// of range".
Result<std::int64_t> parseInt64(std::string_view s);

// True/false words: 1 t T TRUE true True / 0 f F FALSE false False; nullopt
// for anything else.
std::optional<bool> parseBool(std::string_view s);

}  // namespace vorl::cli
