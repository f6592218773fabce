// Dispatch, the usage text, per-command flag errors and listings, through Run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "vorl_version.hpp"

namespace vorl::cli {
namespace {

// One Run's exit code and both output streams, so each case can check all three at once.
struct Captured {
  int code;
  std::string out;
  std::string err;
};

// Feeds `input` as standard input and captures both output streams. The Env keeps the default
// store opener, so the cases in this file are ones that end at dispatch, help or flag parsing,
// before any store is opened.
Captured run(const Args& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = Run(args, {in, out, err});
  return {code, out.str(), err.str()};
}

// Taken from usageText itself, so every expectation compares against the exact bytes Run prints.
// It is copied into a std::string so cases can join it with other text using +.
const std::string kUsage = std::string(usageText());

// The listing entry that Display::define adds for --color. Its layout is the flag listing's: an
// indented name and value type, then the usage on the next line after a tab, with the default in
// parentheses.
const std::string kColor =
    "  -color string\n"
    "    \tcolour the output: auto (on a terminal, unless NO_COLOR is set), always, never (default \"auto\")\n";
// The entry for --no-pager, spliced into the listings of the commands that define it.
const std::string kNoPager =
    "  -no-pager\n"
    "    \tdo not page the output on a terminal\n";

// Flags are listed sorted by name. That is why kColor falls between -author and -json, and
// kNoPager between -n and -repo.
const std::string kLogListing =
    "Usage of log:\n"
    "  -agent string\n"
    "    \tonly commits with a session of this agent\n"
    "  -all\n"
    "    \tinclude commits with no session\n"
    "  -author string\n"
    "    \tonly commits with a session whose author contains this text\n" +
    kColor +
    "  -json\n"
    "    \tprint JSON Lines, one object per commit\n"
    "  -n int\n"
    "    \tmaximum number of commits to show (0 for all) (default 20)\n" +
    kNoPager +
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n"
    "  -since string\n"
    "    \tonly commits with a session recorded at or after this date\n"
    "  -until string\n"
    "    \tonly commits with a session recorded at or before this date\n";

// A one-letter flag that takes no value (-a) keeps its usage on the name line after a tab. Every
// other entry puts its usage on the next line. Commit defines neither --color nor --no-pager.
const std::string kCommitListing =
    "Usage of commit:\n"
    "  -a\tstage all tracked, modified files (git commit -a)\n"
    "  -agent string\n"
    "    \twho produced the change, e.g. claude-code, cursor, human\n"
    "  -allow-empty\n"
    "    \tallow an empty commit\n"
    "  -dry-run\n"
    "    \tprint the session note that would be stored; do not commit\n"
    "  -feedback string\n"
    "    \tfree-text feedback/review notes\n"
    "  -feedback-file string\n"
    "    \tread feedback from this file\n"
    "  -m string\n"
    "    \tcommit message (required)\n"
    "  -now int\n"
    "    \toverride the record timestamp (unix seconds); for tests\n"
    "  -prompt string\n"
    "    \tthe prompt/intent behind this change\n"
    "  -prompt-file string\n"
    "    \tread the prompt from this file\n"
    "  -reasoning-file string\n"
    "    \tread agent reasoning/transcript from this file\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n"
    "  -tests-file string\n"
    "    \tread test output from this file\n";

// The -transcript usage is split over two literals only for width. Capture, like commit, neither
// pages nor colours.
const std::string kCaptureListing =
    "Usage of capture:\n"
    "  -agent string\n"
    "    \tagent label for the session (default: the agent that wrote the log)\n"
    "  -commit string\n"
    "    \tcommit to attach the session to (default \"HEAD\")\n"
    "  -dry-run\n"
    "    \tprint the note as it would be written; write nothing\n"
    "  -feedback string\n"
    "    \tfree-text feedback/review notes\n"
    "  -feedback-file string\n"
    "    \tread feedback from this file\n"
    "  -include-thinking\n"
    "    \tinclude assistant thinking blocks in the reasoning\n"
    "  -latest\n"
    "    \tcapture the newest session log of any known agent whose working folder is this repository\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n"
    "  -session string\n"
    "    \tsession to read from a log of several (OpenCode: its id; Aider: its start, as in the log's heading)\n"
    "  -strict\n"
    "    \tfail when the log's working folder is outside this repository\n"
    "  -tests-file string\n"
    "    \tread test output from this file\n"
    "  -transcript string\n"
    "    \tpath to a session log of Claude Code, Codex CLI, Gemini CLI, Copilot CLI, Cursor, OpenCode or Aider; if "
    "empty, read hook JSON from stdin\n";

// kColor comes first because -color sorts before -json.
const std::string kShowListing = "Usage of show:\n" + kColor +
                                 "  -json\n"
                                 "    \tprint the raw session note as JSON\n"
                                 "  -no-diff\n"
                                 "    \tomit the commit diff\n" +
                                 kNoPager +
                                 "  -repo string\n"
                                 "    \tpath within the target repository (default \".\")\n";

// Init and sync share -repo and -remote, but sync's -remote default and usage differ.
const std::string kInitListing =
    "Usage of init:\n"
    "  -remote string\n"
    "    \tremote to configure session-note fetching for (default \"origin\")\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n";

const std::string kSyncListing =
    "Usage of sync:\n"
    "  -no-push\n"
    "    \tmerge the remote's sessions into the local notes; push nothing\n"
    "  -remote string\n"
    "    \tremote to share sessions with (default \"origin\")\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n";

// -onto and -pair choose how carry maps sessions. The carry tests show that giving both is a usage
// error.
const std::string kCarryListing =
    "Usage of carry:\n"
    "  -onto string\n"
    "    \tadd every session of the range to this commit (after a squash merge)\n"
    "  -pair string\n"
    "    \tadd each commit's sessions to its twin in this range, paired by patch id (after a rebase merge)\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n";

// The default listen address appears verbatim in the listing, quoted like every string default.
const std::string kWebListing =
    "Usage of web:\n"
    "  -addr string\n"
    "    \taddress to listen on (default \"127.0.0.1:8765\")\n"
    "  -open\n"
    "    \topen the viewer in the browser\n"
    "  -repo string\n"
    "    \tpath within the target repository (default \".\")\n";

// The usage text names every command, one line each, and every one of
// them dispatches.
TEST(Usage, ListsEveryCommand) {
  // The first 9 bytes are "vorl ", a three-byte escaped sequence, and a space.
  EXPECT_EQ(kUsage.substr(0, 9), "vorl \xE2\x80\x94 ");
  // The usage text has exactly 21 newlines, so any line added or removed, command or otherwise,
  // must change this count.
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 21);
  // Sixteen names are checked here. post-rewrite, which Run also dispatches, is not among them.
  for (const std::string cmd : {"commit", "capture", "log", "show", "search", "stats", "why", "init", "doctor", "sync",
                                "carry", "forget", "redact", "purge", "web", "mcp"}) {
    SCOPED_TRACE(cmd);
    // Each command line is two spaces, "vorl ", then the name padded to 9 bytes. For example,
    // "log" gets 6 spaces and "capture" gets 2. A name longer than 9 bytes would make 9 -
    // cmd.size() wrap around as a size_t.
    std::string line = "\n  vorl " + cmd;
    line.append(9 - cmd.size(), ' ');
    EXPECT_NE(kUsage.find(line), std::string::npos);
    EXPECT_EQ(run({cmd, "-h"}).code, 2);  // its own listing: a command, not an unknown word
  }
  // Each agent name only has to appear somewhere in the usage text, not on a particular line.
  for (const std::string agent :
       {"Claude Code", "Codex CLI", "Gemini CLI", "GitHub Copilot CLI", "Cursor", "OpenCode", "Aider"}) {
    EXPECT_NE(kUsage.find(agent), std::string::npos) << agent;
  }
}

// Both macros come from vorl_version.hpp. VORL_VERSION is what --version prints.
TEST(Dispatch, VersionIsTheProjectVersion) {
  const std::string v = VORL_VERSION;
  const std::string base = VORL_PROJECT_VERSION;
  // The release number, then at most a "+" suffix naming the commit.
  EXPECT_TRUE(v == base || v.starts_with(base + "+git.")) << v;
}

// Help words print the usage on standard output and exit 0. A missing command prints it on
// standard error and exits 2. An unknown word prints a quoted message, then a suggestion only when
// one is close (case or one edit: "Help", "comit", "-help"), then a blank line and the usage.
TEST(Dispatch, Table) {
  struct Case {
    Args args;
    int code;
    std::string out;
    std::string err;
  };
  // Bytes that are not printable are escaped in the message ("\t", "\xff"). --version ignores
  // anything after it. "-version" and "version" get no suggestion, although "-help" does get one.
  const std::vector<Case> cases = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"--help"}, 0, kUsage, ""},
      {{"help", "log"}, 0, kLogListing, ""},
      {{"--help", "show"}, 0, kShowListing, ""},
      {{"help", "comit"}, 2, "", "vorl: unknown command \"comit\"\ndid you mean \"commit\"?\n\n" + kUsage},
      {{"help", "log", "x"}, 2, "", "vorl: unexpected argument \"x\"\n\n" + kUsage},
      {{"-help"}, 2, "", "vorl: unknown command \"-help\"\ndid you mean \"help\"?\n\n" + kUsage},
      {{"--h"}, 2, "", "vorl: unknown command \"--h\"\n\n" + kUsage},
      {{"Help"}, 2, "", "vorl: unknown command \"Help\"\ndid you mean \"help\"?\n\n" + kUsage},
      {{"Log"}, 2, "", "vorl: unknown command \"Log\"\ndid you mean \"log\"?\n\n" + kUsage},
      {{"comit"}, 2, "", "vorl: unknown command \"comit\"\ndid you mean \"commit\"?\n\n" + kUsage},
      {{""}, 2, "", "vorl: unknown command \"\"\n\n" + kUsage},
      {{"a\tb\xff"}, 2, "", "vorl: unknown command \"a\\tb\\xff\"\n\n" + kUsage},
      {{"--version"}, 0, "vorl " VORL_VERSION "\n", ""},
      {{"--version", "extra"}, 0, "vorl " VORL_VERSION "\n", ""},
      {{"-version"}, 2, "", "vorl: unknown command \"-version\"\n\n" + kUsage},
      {{"version"}, 2, "", "vorl: unknown command \"version\"\n\n" + kUsage},
      {{"xyzzy"}, 2, "", "vorl: unknown command \"xyzzy\"\n\n" + kUsage},
  };
  for (const auto& c : cases) {
    // PrintToString shows the args vector, so a failing case names the command line that produced
    // it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Captured r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Within a command, every help spelling prints that command's listing on standard error with exit
// 2. This includes "-help", "--h" and "-h=x", which at the top level are unknown words.
TEST(Listings, EveryCommandPrintsItsOwnOnHelp) {
  const std::vector<std::pair<std::string, std::string>> listings = {
      {"commit", kCommitListing}, {"capture", kCaptureListing}, {"log", kLogListing},     {"show", kShowListing},
      {"init", kInitListing},     {"sync", kSyncListing},       {"carry", kCarryListing}, {"web", kWebListing},
  };
  for (const auto& [cmd, listing] : listings) {
    for (const std::string help : {"-h", "--help", "-help", "--h", "-h=x"}) {
      SCOPED_TRACE(cmd + " " + help);
      const Captured r = run({cmd, help});
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, listing);
    }
  }
}

// The MCP server's help adds a set-up recipe after its listing, on standard
// error like the listing: standard output is the protocol's alone.
TEST(Listings, McpHelpEndsWithASetUpRecipe) {
  // The help output goes to standard error and exits 2, like the other listings. The listing is
  // followed by a blank line and then the recipe.
  const Captured r = run({"mcp", "--help"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Usage of mcp:\n"
                        "  -repo string\n"
                        "    \tpath within the target repository (default \".\")\n\n"))
      << r.err;
  // The recipe line is searched for anywhere in the text, so text may be added around it.
  EXPECT_NE(r.err.find("\n  claude mcp add --scope project vorl -- vorl mcp\n"), std::string::npos) << r.err;
}

// Every way a flag can be wrong ends with the message line, the listing and
// exit code 2, before the command does any work.
TEST(FlagErrors, MessageThenListing) {
  // The listing is held by pointer to the namespace-scope constants above. Those outlive the
  // vector, and this avoids a copy per case.
  struct Case {
    Args args;
    std::string message;
    const std::string* listing;
  };
  // Twenty nines exceed the largest int64 (19 digits), so the result is "value out of range"
  // rather than a parse error. 9223372036854775808, one above that largest value, is out of range
  // as well.
  const std::string twentyNines(20, '9');
  // "--x=1" is reported with one dash. "-am" and "-n5" are not split into bundled flags. "---all"
  // is bad syntax. A close name like "--al" adds a suggestion line. For an extra positional, the
  // first one the command cannot take is named: "b" for log, "extra" for init even with flags
  // after it, and "8080" for web after "--".
  const std::vector<Case> cases = {
      {{"log", "-x"}, "flag provided but not defined: -x", &kLogListing},
      {{"log", "--x=1"}, "flag provided but not defined: -x", &kLogListing},
      {{"log", "-n", "abc"}, "invalid value \"abc\" for flag -n: parse error", &kLogListing},
      {{"log", "-n", twentyNines},
       "invalid value \"" + twentyNines + "\" for flag -n: value out of range",
       &kLogListing},
      {{"log", "-n=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range",
       &kLogListing},
      {{"log", "-n", ""}, "invalid value \"\" for flag -n: parse error", &kLogListing},
      {{"log", "-n", "1_"}, "invalid value \"1_\" for flag -n: parse error", &kLogListing},
      {{"log", "-n"}, "flag needs an argument: -n", &kLogListing},
      {{"log", "--repo"}, "flag needs an argument: -repo", &kLogListing},
      {{"log", "--all=maybe"}, "invalid boolean value \"maybe\" for -all: parse error", &kLogListing},
      {{"log", "--all="}, "invalid boolean value \"\" for -all: parse error", &kLogListing},
      {{"log", "-all=yes\n"}, "invalid boolean value \"yes\\n\" for -all: parse error", &kLogListing},
      {{"log", "---all"}, "bad flag syntax: ---all", &kLogListing},
      {{"log", "-=x"}, "bad flag syntax: -=x", &kLogListing},
      {{"log", "--=x"}, "bad flag syntax: --=x", &kLogListing},
      {{"log", "-n", "5", "-bogus", "x"}, "flag provided but not defined: -bogus", &kLogListing},
      {{"log", "--al"}, "flag provided but not defined: -al\ndid you mean --all?", &kLogListing},
      {{"log", "a", "b"}, "unexpected argument \"b\"", &kLogListing},
      {{"log", "--color=sometimes"},
       "invalid value \"sometimes\" for flag -color: want auto, always or never",
       &kLogListing},
      {{"commit", "-am", "msg"}, "flag provided but not defined: -am", &kCommitListing},
      {{"commit", "-n5"}, "flag provided but not defined: -n5", &kCommitListing},
      {{"commit", "--now", "soon"}, "invalid value \"soon\" for flag -now: parse error", &kCommitListing},
      {{"commit", "-a=2"}, "invalid boolean value \"2\" for -a: parse error", &kCommitListing},
      {{"commit", "-m"}, "flag needs an argument: -m", &kCommitListing},
      {{"show", "--json=nope"}, "invalid boolean value \"nope\" for -json: parse error", &kShowListing},
      {{"init", "--origin", "x"}, "flag provided but not defined: -origin", &kInitListing},
      {{"init", "extra", "--remote", "other"}, "unexpected argument \"extra\"", &kInitListing},
      {{"sync", "upstream"}, "unexpected argument \"upstream\"", &kSyncListing},
      {{"show", "HEAD~3", "HEAD", "--json"}, "unexpected argument \"HEAD\"", &kShowListing},
      {{"carry", "a..b", "c..d", "--onto", "x"}, "unexpected argument \"c..d\"", &kCarryListing},
      {{"capture", "t.jsonl"}, "unexpected argument \"t.jsonl\"", &kCaptureListing},
      {{"web", "--", "8080"}, "unexpected argument \"8080\"", &kWebListing},
      {{"web", "--port", "1"}, "flag provided but not defined: -port", &kWebListing},
      {{"capture", "--include-thinking=on"},
       "invalid boolean value \"on\" for -include-thinking: parse error",
       &kCaptureListing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Captured r = run(c.args);
    // Every flag error exits 2 before any output on standard output.
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is the message line followed directly by the listing, with no
    // blank line between them.
    EXPECT_EQ(r.err, c.message + "\n" + *c.listing);
  }
}

TEST(Short, FirstTwelveBytes) {
  // A full 40-byte name is cut to 12 bytes. Names of 7 bytes, exactly 12 bytes, or empty come back
  // unchanged.
  EXPECT_EQ(shortSha("0123456789abcdef0123456789abcdef01234567"), "0123456789ab");
  EXPECT_EQ(shortSha("0123456"), "0123456");
  EXPECT_EQ(shortSha("0123456789ab"), "0123456789ab");
  EXPECT_EQ(shortSha(""), "");
}

}  // namespace
}  // namespace vorl::cli
