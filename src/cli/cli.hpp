#pragma once
// The command-line front end: dispatch, the usage text and the commands.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::cli {

using Args = std::vector<std::string>;

// Dispatches on args[0] and returns the process's exit code.
int Run(const Args& args, std::istream& in, std::ostream& out, std::ostream& err);

// The general usage text that `Run` prints (no command, help words, unknown
// command).
std::string_view usageText();

// The first 12 bytes of a commit name (the whole name when shorter).
std::string short_(std::string_view sha);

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
