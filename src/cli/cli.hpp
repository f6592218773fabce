#pragma once
// The command-line front end: dispatch, the usage text and the commands.
// A command is one row of the table in cli.cpp (name, summary, entry point)
// and one file holding its entry point.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "gitutil/git.hpp"

namespace vorl::cli {

using Args = std::vector<std::string>;

// Exit codes: a command that failed, and a command line that was wrong.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Dispatches on args[0] and returns the process's exit code.
int Run(const Args& args, std::istream& in, std::ostream& out, std::ostream& err);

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

// The repository that holds `dir` (a command's --repo), or nullopt once the
// failure is reported; the command then returns kExitFailure.
std::optional<gitutil::Repo> openRepo(const std::string& dir, const Failure& failed);

// The first 12 bytes of a commit name (the whole name when shorter).
std::string shortSha(std::string_view sha);

int runCommit(const Args& args, std::ostream& out, std::ostream& err);
int runCapture(const Args& args, std::istream& in, std::ostream& out, std::ostream& err);
int runLog(const Args& args, std::ostream& out, std::ostream& err);
int runShow(const Args& args, std::ostream& out, std::ostream& err);
int runInit(const Args& args, std::ostream& out, std::ostream& err);
int runWeb(const Args& args, std::ostream& out, std::ostream& err);

// The text of an option given inline or as a file (commit and capture).
Result<std::string> textFromFlagOrFile(const std::string& inlineText, const std::string& path);
Result<std::string> fileText(const std::string& path);

}  // namespace vorl::cli
