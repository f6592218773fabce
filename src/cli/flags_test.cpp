// The flag parser on its own: values, flags among positional arguments,
// integer syntax, suggestions and the listing layout.
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::cli {
namespace {

using Args = std::vector<std::string>;

// The flags of `log`, with their parsed values.
struct LogFlags {
  // The FlagSet is declared before the fields it binds, but the flags are only defined in the
  // constructor body, after every member exists. Each test builds a fresh LogFlags because a
  // FlagSet cannot be copied and its targets must outlive it.
  FlagSet fs{"log"};
  std::string repo;
  std::int64_t n = 0;
  bool all = false;
  // Defining a flag writes its default into the member at once, so an empty argument list leaves
  // repo ".", n 20 and all false, as the first case expects.
  LogFlags() {
    fs.text(repo, "repo", ".", "path within the target repository");
    fs.integer(n, "n", 20, "maximum number of commits to show (0 for all)");
    fs.boolean(all, "all", false, "include commits with no session");
  }
};

// A traced case: {"a","--all","b","-n=3"} makes "a" positional, sets all without taking "b" (a
// boolean takes a value only through `=`), makes "b" positional and sets n to 3. With no lone
// `--`, both positional arguments count as before the dashes.
TEST(FlagParse, SuccessfulParses) {
  struct Case {
    Args args;
    std::string repo;
    std::int64_t n;
    bool all;
    Args positional;
    // The count of positional arguments that stood before the first lone `--`. For
    // {"rev","--","-n","p"} it is 1: "rev" came before the dashes, and "-n" and "p" after them.
    std::size_t beforeDashes;
  };
  // Flags are read wherever they stand; `--` ends them.
  const std::vector<Case> cases = {
      {{}, ".", 20, false, {}, 0},
      {{"-n", "0x10"}, ".", 16, false, {}, 0},
      {{"-n=-1"}, ".", -1, false, {}, 0},
      {{"--n", "5"}, ".", 5, false, {}, 0},
      {{"-n", "-5"}, ".", -5, false, {}, 0},  // a non-boolean flag takes the next argument whatever it is
      {{"extra", "-n", "5"}, ".", 5, false, {"extra"}, 1},
      {{"a", "--all", "b", "-n=3"}, ".", 3, true, {"a", "b"}, 2},
      {{"--", "-n", "5"}, ".", 20, false, {"-n", "5"}, 0},
      {{"rev", "--", "-n", "p"}, ".", 20, false, {"rev", "-n", "p"}, 1},
      {{"-n", "3", "--", "--", "x"}, ".", 3, false, {"--", "x"}, 0},
      {{"-", "-n", "5"}, ".", 5, false, {"-"}, 1},
      {{"--all=false", "--all"}, ".", 20, true, {}, 0},
      {{"--all", "--all=F"}, ".", 20, false, {}, 0},
      {{"--all", "false"}, ".", 20, true, {"false"}, 1},
      {{"-repo", "-n"}, "-n", 20, false, {}, 0},
      {{"-repo="}, "", 20, false, {}, 0},
      {{"--repo=a=b"}, "a=b", 20, false, {}, 0},
      {{"-n", "1", "-n", "2"}, ".", 2, false, {}, 0},
      {{"", "-n", "2"}, ".", 2, false, {""}, 1},
  };
  // kAnyPositional lifts the limit, so a case can only fail on its flags.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LogFlags f;
    std::ostringstream err;
    // ASSERT rather than EXPECT: after a failed parse the bound values mean nothing, so the case
    // stops here.
    ASSERT_EQ(f.fs.parse(c.args, err, kAnyPositional), ParseResult::Ok);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(f.repo, c.repo);
    EXPECT_EQ(f.n, c.n);
    EXPECT_EQ(f.all, c.all);
    EXPECT_EQ(f.fs.positional(), c.positional);
    EXPECT_EQ(f.fs.beforeDashes(), c.beforeDashes);
  }
}

// One positional argument more than the command takes fails the parse,
// naming the first one too many, wherever the flags stand.
TEST(FlagParse, ExtraPositionalIsRefused) {
  struct Case {
    Args args;
    // The maxPositional passed to parse.
    std::size_t most;
    std::string message;  // "" for a successful parse
  };
  // With a limit of 1, {"a","b","c"} keeps "a" and is refused at "b", the first argument too many,
  // not "c". {"a","-n","2"} passes because "-n" consumes "2".
  const std::vector<Case> cases = {
      {{"a"}, kNoPositional, "unexpected argument \"a\""},
      {{"-n", "1", "a", "--all"}, kNoPositional, "unexpected argument \"a\""},
      {{"--", "-n"}, kNoPositional, "unexpected argument \"-n\""},
      {{"a", "b", "c"}, 1, "unexpected argument \"b\""},
      {{"a", "-n", "2"}, 1, ""},
      {{"--all"}, kNoPositional, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LogFlags f;
    std::ostringstream err;
    const ParseResult r = f.fs.parse(c.args, err, c.most);
    if (c.message.empty()) {
      EXPECT_EQ(r, ParseResult::Ok);
      EXPECT_EQ(err.str(), "");
      continue;
    }
    EXPECT_EQ(r, ParseResult::Failed);
    // The message line is followed directly by the listing, with no blank line between them.
    EXPECT_TRUE(err.str().starts_with(c.message + "\nUsage of log:\n")) << err.str();
  }
}

// An unknown flag close to a defined one gets a suggestion between the
// message and the listing, written with the dashes the user typed.
TEST(FlagParse, UnknownFlagSuggestsACloseOne) {
  struct Case {
    std::string arg;
    std::string suggestion;  // "" for none
  };
  const std::vector<Case> cases = {
      {"--al", "did you mean --all?\n"},     // a prefix
      {"-alll", "did you mean -all?\n"},     // one letter too many
      {"--rpeo", "did you mean --repo?\n"},  // two letters swapped
      {"--ALL", "did you mean --all?\n"},    // case
      {"-x", ""},                            // too short to guess from
      {"--bogus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    LogFlags f;
    std::ostringstream err;
    EXPECT_EQ(f.fs.parse({c.arg}, err, kNoPositional), ParseResult::Failed);
    // Strips the typed dashes. The "not defined" message always writes the name with one dash,
    // while the suggestion keeps the dashes the user typed.
    std::string name = c.arg.substr(c.arg.find_first_not_of('-'));
    EXPECT_TRUE(
        err.str().starts_with("flag provided but not defined: -" + name + "\n" + c.suggestion + "Usage of log:\n"))
        << err.str();
  }
}

// "sh" matches only "show" as a prefix, since "search" starts with "se". "ca" begins both
// "capture" and "carry", and that tie gives nullopt.
TEST(Closest, PicksOneNameOrNone) {
  const std::vector<std::string> commands = {"commit", "capture", "log", "show", "search", "why", "carry", "init"};
  EXPECT_EQ(closest("comit", commands), "commit");
  EXPECT_EQ(closest("Log", commands), "log");
  EXPECT_EQ(closest("serach", commands), "search");
  EXPECT_EQ(closest("sh", commands), "show");
  EXPECT_EQ(closest("c", commands), std::nullopt);   // too short
  EXPECT_EQ(closest("ca", commands), std::nullopt);  // capture and carry both begin so
  EXPECT_EQ(closest("xyzzy", commands), std::nullopt);
}

TEST(FlagParse, BooleanWords) {
  // Only these exact spellings count. Mixed case such as "tRUE" is refused, and white space is not
  // trimmed.
  for (const std::string w : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(w), true) << w;
  for (const std::string w : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBool(w), false) << w;
  for (const std::string w : {"", "yes", "tRUE", "truE", " true", "2"}) EXPECT_EQ(parseBool(w), std::nullopt) << w;
}

TEST(FlagParse, HelpWhenNotDefined) {
  for (const Args& args :
       {Args{"-h"}, Args{"--help"}, Args{"-help=1"}, Args{"-n", "1", "-h", "-bogus"}, Args{"extra", "-h"}}) {
    LogFlags f;
    std::ostringstream err;
    EXPECT_EQ(f.fs.parse(args, err, kNoPositional), ParseResult::Help);
    // rfind at position 0 is a prefix test: the output must begin with the listing.
    EXPECT_EQ(err.str().rfind("Usage of log:\n", 0), 0u);
  }
  // A flag set that defines -h itself parses it like any other flag.
  FlagSet fs("x");
  bool h = false;
  fs.boolean(h, "h", false, "");
  std::ostringstream err;
  EXPECT_EQ(fs.parse({"-h"}, err, kNoPositional), ParseResult::Ok);
  EXPECT_TRUE(h);
  EXPECT_EQ(err.str(), "");
}

TEST(IntParse, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // kOk is the empty string, which marks a case expected to parse.
  const std::string kOk, kSyntax = "parse error", kRange = "value out of range";
  struct Case {
    std::string in;
    std::string err;  // empty: parses to value
    std::int64_t value;
  };
  // A leading 0 alone means octal, so "017" is 15 and "08" is a syntax error. An underscore may
  // follow a base prefix or the leading 0 ("0x_1F", "0_7") but may not start, end or double up.
  const std::vector<Case> cases = {
      {"0", kOk, 0},
      {"-0", kOk, 0},
      {"+7", kOk, 7},
      {"42", kOk, 42},
      {"0x1F", kOk, 31},
      {"0X1f", kOk, 31},
      {"0o17", kOk, 15},
      {"0O17", kOk, 15},
      {"017", kOk, 15},
      {"0b101", kOk, 5},
      {"0B101", kOk, 5},
      {"-0x10", kOk, -16},
      {"1_000", kOk, 1000},
      {"0x_1F", kOk, 31},
      {"0_7", kOk, 7},
      {"-1_0", kOk, -10},
      {"9223372036854775807", kOk, kMax},
      {"-9223372036854775808", kOk, kMin},
      {"0x7fffffffffffffff", kOk, kMax},
      {"", kSyntax, 0},
      {"-", kSyntax, 0},
      {"+", kSyntax, 0},
      {"+-1", kSyntax, 0},
      {" 1", kSyntax, 0},
      {"1 ", kSyntax, 0},
      {"abc", kSyntax, 0},
      {"08", kSyntax, 0},
      {"0x", kSyntax, 0},
      {"0b", kSyntax, 0},
      {"0b2", kSyntax, 0},
      {"0xg", kSyntax, 0},
      {"1.5", kSyntax, 0},
      {"1e3", kSyntax, 0},
      {"_1", kSyntax, 0},
      {"1__0", kSyntax, 0},
      {"1_", kSyntax, 0},
      {"0x1_", kSyntax, 0},
      {"_", kSyntax, 0},
      {"9223372036854775808", kRange, 0},
      {"-9223372036854775809", kRange, 0},
      {"18446744073709551616", kRange, 0},
      {"0x10000000000000000", kRange, 0},
      {"99999999999999999999", kRange, 0},
      // Overflow is noticed before the stray character after it.
      {"99999999999999999999x", kRange, 0},
  };
  for (const auto& c : cases) {
    const Result<std::int64_t> v = parseInt64(c.in);
    if (c.err.empty()) {
      // The error message is streamed only when the assertion fails, that is, when v holds an
      // error.
      ASSERT_TRUE(v) << c.in << ": " << v.error().message();
      EXPECT_EQ(*v, c.value) << c.in;
    } else {
      ASSERT_FALSE(v) << c.in;
      EXPECT_EQ(v.error().message(), c.err) << c.in;
    }
  }
}

// The flags are listed in byte order, so "Z" (upper case) precedes every lower-case name. "-b", a
// one-letter flag with no type word, keeps its help on the same line after a tab. Every other
// entry moves its help to a "    \t" line, and each newline in the help starts another such line.
// Defaults of false, 0 and "" are omitted. The rest follow the help after a space, even when the
// help is empty (" (default -5)"), and text defaults are quoted with `"` and `\` escaped.
TEST(Listing, Layout) {
  FlagSet fs("demo");
  std::string t, plain;
  bool b = false, on = false;
  std::int64_t i = 0, neg = 0;
  fs.text(t, "t", "say \"hi\"\\", "two\nlines");
  fs.text(plain, "plain", "", "no default");
  fs.boolean(b, "b", false, "short bool");
  fs.boolean(on, "on", true, "on by default");
  fs.integer(i, "Z", 0, "upper case sorts first");
  fs.int64(neg, "neg", -5, "");
  std::ostringstream w;
  fs.printUsage(w);
  EXPECT_EQ(w.str(),
            "Usage of demo:\n"
            "  -Z int\n"
            "    \tupper case sorts first\n"
            "  -b\tshort bool\n"
            "  -neg int\n"
            "    \t (default -5)\n"
            "  -on\n"
            "    \ton by default (default true)\n"
            "  -plain string\n"
            "    \tno default\n"
            "  -t string\n"
            "    \ttwo\n"
            "    \tlines (default \"say \\\"hi\\\"\\\\\")\n");
}

}  // namespace
}  // namespace vorl::cli
