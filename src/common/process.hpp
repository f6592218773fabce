#pragma once
// Running a program as a child process without a shell: arguments passed one
// by one, standard input from given bytes or the null device, standard output
// and standard error collected whole and drained concurrently so that a child
// that writes a lot to both never blocks.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vorl::proc {

struct Options {
  std::string cwd;                          // empty: inherit
  std::optional<std::string> input;         // nullopt: standard input from /dev/null
  std::vector<std::string> env;             // extra NAME=VALUE entries on top of the inherited environment
  int timeout_ms = 0;                       // 0: no limit; else the child is killed when it runs longer
};

struct Outcome {
  int exit_code = -1;   // -1 when ended by a signal
  int signal = 0;       // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;

  bool ok() const { return exit_code == 0; }
  // "exit status N", or "signal: <name>" for a child ended by a signal.
  std::string status_text() const;
};

// Runs `program` (looked up on PATH unless it holds a slash) with `args`
// (not including argv[0]). Fails only when the child cannot be started.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& opts = {});

}  // namespace vorl::proc
