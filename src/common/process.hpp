#pragma once
// Running a program as a child process without a shell: arguments passed one
// by one, standard input from given bytes, a feed or the null device, standard output
// and standard error collected whole and drained concurrently so that a child
// that writes a lot to both never blocks.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace vorl::proc {

// Standard input written while the child runs, in answer to what it has
// printed: bytes queued with write() (from Options::onOut, say, which runs
// on the thread that feeds the child) go out as the pipe takes them, and
// standard input stays open until close() has been called and everything
// queued is written.
class Feed {
 public:
  void write(std::string_view bytes) { queued_ += bytes; }
  void close() { closed_ = true; }

  // For the runner: what is queued and not yet written, and how much of it
  // was written.
  std::string_view pending() const { return std::string_view(queued_).substr(sent_); }
  void sent(std::size_t n) {
    sent_ += n;
    if (sent_ == queued_.size()) {
      queued_.clear();
      sent_ = 0;
    }
  }
  bool closed() const { return closed_; }

 private:
  std::string queued_;
  std::size_t sent_ = 0;
  bool closed_ = false;
};

// What the child reads on its standard input: the null device, bytes the
// options own, bytes the caller keeps alive until the run ends (a note of
// many MB is not copied), or a Feed written while the child runs.
using Input = std::variant<std::monostate, std::string, std::string_view, Feed*>;

// What a run may spend, given by the work it serves (a request of the web
// viewer): raising `cancelled` kills the running child and keeps further
// ones from starting; `reserve` is called before the collected standard
// output grows by n bytes, and may wait for memory.
struct Context {
  const std::atomic<bool>* cancelled = nullptr;
  std::function<void(std::size_t n)> reserve;
};

struct Options {
  std::string cwd;                   // empty: inherit
  Input input;                       // standard input; the null device by default
  std::vector<std::string> env;      // extra NAME=VALUE entries on top of the inherited environment
  int timeoutMs = 0;                 // 0: no limit; else the child is killed when it runs longer
  const Context* context = nullptr;  // none: nothing cancels the run, and its output is not budgeted
  // When set, standard output is handed over chunk by chunk as it arrives
  // instead of being collected in Outcome::out, so that a child that writes
  // a lot costs only what the caller keeps of it.
  std::function<void(std::string_view)> onOut;
  // When set, standard error is also handed over chunk by chunk as it
  // arrives (a child's messages shown live); it is collected all the same.
  std::function<void(std::string_view)> onErr;
};

struct Outcome {
  int exitCode = -1;    // -1 when ended by a signal
  int signal = 0;       // the signal that ended it, or 0
  bool timedOut = false;
  bool cancelled = false;
  std::string out;  // empty when Options::onOut took the output
  std::string err;

  bool ok() const { return exitCode == 0; }
  // "exit status N", or "signal: <name>" for a child ended by a signal.
  std::string statusText() const;
};

// The error a run fails with, wrapped, when `program` is not on PATH.
inline const Error ErrNotFound{"No such file or directory"};

// Runs `program` (looked up on PATH unless it holds a slash) with `args`
// (not including argv[0]). Fails when the child cannot be started or when
// its context is cancelled.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& opts = {});

// A child started ahead of the moment its output is wanted, so that its
// start-up overlaps other work on the same thread (another child's run, say).
// What its feed holds at the start is written at once, as far as the pipe
// takes it without waiting; everything else (reading its output, writing
// what the feed gets later) happens in finish(). Until then the child works
// unattended and stops once a pipe of its is full. A child that is not
// finished is killed and reaped when its handle goes.
class Started {
 public:
  Started(Started&& other) noexcept;
  Started& operator=(Started&& other) noexcept;
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Runs the child to its end as run() does, with the options it was
  // started with (what they point at must still be alive: the feed, the
  // context, borrowed input); a time limit counts from here. Once only.
  Result<Outcome> finish();

 private:
  struct State;
  explicit Started(std::unique_ptr<State> state);
  friend Result<Started> start(const std::string& program, const std::vector<std::string>& args, const Options& opts);
  std::unique_ptr<State> state_;
};

// Starts `program` as run() would, and returns without waiting for it.
Result<Started> start(const std::string& program, const std::vector<std::string>& args, const Options& opts);

}  // namespace vorl::proc
