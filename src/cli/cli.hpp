#pragma once
// The command-line front end: dispatch, the usage text and the commands.
// A command is one row of the table in cli.cpp (name, summary, entry point)
// and one file holding its entry point.
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.hpp"
#include "common/error.hpp"
#include "store/store.hpp"

namespace vorl::cli {

using Args = std::vector<std::string>;

// Opens the notes store of the repository that holds a directory.
using StoreOpener = std::function<Result<std::unique_ptr<store::Store>>(const std::string& dir)>;

// What a command works with besides its arguments: the standard streams,
// and how it opens a repository's store (an in-memory one in unit tests).
struct Env {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  StoreOpener open = store::open;
};

// Every command's entry point: the arguments after the command word; the
// result is the process's exit code.
using Command = int(const Args& args, const Env& env);

// Exit codes: a command that failed, and a command line that was wrong.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Dispatches on args[0] and returns the process's exit code.
int Run(const Args& args, const Env& env);

// The general usage text that `Run` prints (no command, help words, unknown
// command).
std::string_view usageText();

// Reports a command's failure on standard error as "vorl <command>: <message>"
// and returns the exit code to end with. Commands name theirs `failed`:
//   if (!note) return failed(note.error());
class Failure {
 public:
  Failure(std::string_view command, std::ostream& err) : command_(command), err_(err) {}
  int operator()(std::string_view message, int code = kExitFailure) const;
  int operator()(const Error& e, int code = kExitFailure) const { return (*this)(e.message(), code); }

 private:
  std::string_view command_;
  std::ostream& err_;
};

// The store of the repository that holds `dir` (a command's --repo), or
// nullptr once the failure is reported; the command then returns
// kExitFailure.
std::unique_ptr<store::Store> openStore(const Env& env, const std::string& dir, const Failure& failed);

class FlagSet;

// How a command's output meets a terminal: through git's pager unless
// --no-pager, and coloured as --color says. In a pipe neither applies.
class Display {
 public:
  // Defines --no-pager and, when the command colours anything, --color.
  void define(FlagSet& fs, bool colors);

  // After parsing: whether output is coloured; nullopt once a --color value
  // that is none of auto, always and never was reported as a usage error
  // (the command then returns kExitUsage).
  std::optional<bool> colored(const FlagSet& fs, const Env& env) const;

  // Starts the pager when standard output is a terminal and paging is on.
  std::optional<Pager> page(const Env& env, const store::Store& st) const;

 private:
  bool noPager_ = false;
  std::string color_ = "auto";
};

// A path the user typed, relative to the directory `base` (a command's
// --repo), as git reads paths from the top-level directory `root`; "." for
// the top-level directory itself. Fails for a path outside the repository.
Result<std::string> pathFromTop(const std::string& base, const std::string& path, const std::string& root);

// The first 12 bytes of a commit name (the whole name when shorter).
std::string shortSha(std::string_view sha);

Command runCommit, runCapture, runLog, runShow, runSearch, runStats, runWhy, runInit, runDoctor, runSync, runCarry,
    runForget, runRedact, runPurge, runWeb, runMcp, runPostRewrite;

// The command that removes or neutralises a fetch refspec that replaces the
// local notes, in the file that holds it, quoted for the shell.
std::string refspecFix(const store::OverwritingRefspec& r);

}  // namespace vorl::cli
