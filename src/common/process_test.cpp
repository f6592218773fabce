#include "common/process.hpp"
#include "common/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vorl::proc {
namespace {

int openFdCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

Outcome sh(const std::string& script, const Options& opts = {}) {
  auto r = run("sh", {"-c", script}, opts);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Outcome{};
}

TEST(Process, ExitStatusesAndStatusText) {
  struct Case {
    std::string script;
    int exitCode;
    int signal;
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", 0, 0, "exit status 0"},
      {"exit 3", 3, 0, "exit status 3"},
      {"exit 255", 255, 0, "exit status 255"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto o = sh(c.script);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(o.signal, c.signal) << c.script;
    EXPECT_EQ(o.statusText(), c.text) << c.script;
    EXPECT_EQ(o.ok(), c.exitCode == 0) << c.script;
    EXPECT_FALSE(o.timedOut);
  }
}

TEST(Process, ArgumentsPassedVerbatimWithoutShell) {
  auto r = run("printf", {"[%s]", "a b", "$HOME", "'q'", "", "-n"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "[a b][$HOME]['q'][][-n]");
}

TEST(Process, StartFailureIsAnError) {
  auto r = run("vorl-no-such-program-xyz", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("vorl-no-such-program-xyz"), std::string::npos);
  auto r2 = run("/nonexistent/dir/prog", {});
  EXPECT_FALSE(r2.has_value());
}

TEST(Process, ChildInheritsNoDescriptorBeyondStandardStreams) {
  const UniqueFd fd(::open("/dev/null", O_RDONLY));  // deliberately without O_CLOEXEC
  ASSERT_GE(fd.get(), 3);
  auto r = vorl::proc::run(
      "sh", {"-c", "test -e /proc/$$/fd/" + std::to_string(fd.get()) + " && echo leaked || echo closed"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "closed\n");
}

TEST(Process, StdinIsNullDeviceWithoutInput) {
  // Reading from the null device ends at once instead of waiting on a terminal.
  auto o = sh("cat; echo done");
  EXPECT_EQ(o.out, "done\n");
}

TEST(Process, CwdAndEnvironment) {
  Options opts;
  opts.cwd = "/";
  opts.env = {"VORL_PROC_TEST=x y", "HOME=/overridden"};
  auto o = sh("pwd; echo \"$VORL_PROC_TEST\"; echo \"$HOME\"; env | grep -c '^HOME='", opts);
  EXPECT_EQ(o.out, "/\nx y\n/overridden\n1\n");
}

// The child fills both output pipes far past their capacity before it reads
// any of its input, then echoes the input back: every stream must be served at
// once or the two processes wait on each other forever.
TEST(Process, LargeOutputOnBothStreamsBeforeReadingInput) {
  constexpr std::size_t kOut = 6 << 20;
  constexpr std::size_t kIn = 5 << 20;
  std::string input(kIn, '\0');
  for (std::size_t i = 0; i < kIn; ++i) input[i] = static_cast<char>('a' + i % 26);
  // The input as bytes of the options' own, and as a view of the caller's.
  for (bool view : {false, true}) {
    Options opts;
    if (view) {
      opts.input = std::string_view(input);
    } else {
      opts.input = input;
    }
    opts.timeoutMs = 60000;  // a deadlock fails the test instead of hanging it
    auto o = sh("head -c " + std::to_string(kOut) + " /dev/zero; head -c " + std::to_string(kOut) +
                    " /dev/zero >&2; cat",
                opts);
    EXPECT_FALSE(o.timedOut) << view;
    EXPECT_EQ(o.exitCode, 0) << view;
    ASSERT_EQ(o.out.size(), kOut + kIn) << view;
    EXPECT_EQ(o.err.size(), kOut) << view;
    EXPECT_EQ(o.out.substr(kOut), input) << view;
    EXPECT_EQ(o.err.find_first_not_of('\0'), std::string::npos) << view;
  }
}

// Output streamed as it comes: what a child wrote in many small pieces
// arrives whole and in order while its input is fed.
TEST(Process, StreamedOutputOfManySmallPieces) {
  std::string names;
  for (int i = 0; i < 20000; ++i) names += "line " + std::to_string(i) + "\n";
  Options opts;
  opts.input = names;
  opts.timeoutMs = 60000;
  std::string seen;
  opts.onOut = [&](std::string_view chunk) { seen += chunk; };
  // One write per line, as `git cat-file --batch` writes.
  auto o = sh("while IFS= read -r l; do printf '%s\\n' \"$l\"; done", opts);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(seen, names);
}

TEST(Process, EmptyInputGivesImmediateEndOfFile) {
  Options opts;
  opts.input = std::string();
  EXPECT_EQ(sh("wc -c", opts).out, "0\n");
  Options viewed;
  viewed.input = std::string_view();
  EXPECT_EQ(sh("wc -c", viewed).out, "0\n");
}

// Input written in answer to the child's output: the child sees each line
// only after it printed what the answer depends on; and a child that ends
// while standard input is still open ends the run, even with nothing queued.
TEST(Process, FeedAnswersWhatTheChildPrinted) {
  Feed feed;
  std::string seen;
  Options opts;
  opts.input = &feed;
  opts.timeoutMs = 10000;
  opts.onOut = [&](std::string_view chunk) {
    seen += chunk;
    if (seen == "ready\n") feed.write("one\n");
    if (seen.ends_with("got one\n")) {
      feed.write(std::string(1 << 20, 'x') + "\n");  // more than a pipe holds
      feed.close();
    }
  };
  feed.write("start\n");
  auto o = sh("read s; echo ready; read a; echo \"got $a\"; wc -c", opts);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(seen, "ready\ngot one\n" + std::to_string((1 << 20) + 1) + "\n");

  Feed open;
  Options early;
  early.input = &open;
  early.timeoutMs = 10000;
  auto e = sh("echo bye", early);
  EXPECT_EQ(e.out, "bye\n");
  EXPECT_FALSE(e.timedOut);
}

// A child that exits without reading its input must not take the caller down
// with SIGPIPE, and no SIGPIPE may be left pending afterwards.
TEST(Process, ChildIgnoringInputDoesNotRaiseSigpipe) {
  Options opts;
  opts.input = std::string(8 << 20, 'x');
  auto o = sh("exec 0<&-; echo bye", opts);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "bye\n");
  // Children that stop reading part-way make a write race their exit, which
  // is where a write to a closed pipe happens.
  opts.input = std::string(1 << 20, 'x');
  for (int i = 0; i < 200; ++i) {
    auto r = run("head", {"-c", "70000"}, opts);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->out.size(), 70000u);
  }
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "caller's signal mask must be restored";
}

// The kill reaches the whole process group: a background grandchild holding
// the output pipe open must not keep the call waiting.
TEST(Process, TimeoutKillsChildAndDescendants) {
  Options opts;
  opts.timeoutMs = 200;
  auto start = std::chrono::steady_clock::now();
  auto o = sh("echo started; sleep 30 & sleep 30", opts);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(o.timedOut);
  EXPECT_EQ(o.signal, SIGKILL);
  EXPECT_EQ(o.statusText(), "signal: killed");
  EXPECT_EQ(o.out, "started\n");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Process, ConcurrentRunsLeakNoDescriptors) {
  int before = openFdCount();
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &outs] {
      for (int i = 0; i < 5; ++i) {
        Options opts;
        const std::string input(100000, static_cast<char>('a' + t));
        opts.input = input;
        auto r = run("cat", {}, opts);
        if (r && r->ok() && r->out == input) outs[t] += '.';
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& o : outs) EXPECT_EQ(o, ".....");
  EXPECT_EQ(openFdCount(), before);
}

// A request's context: raising its flag kills the running child (and what
// the child started) at once, and no further child starts; the output a run
// collects is reserved before the buffer grows.
TEST(Process, ContextCancelsAndReservesOutput) {
  std::atomic<bool> flag{false};
  std::size_t reserved = 0;
  Context ctx{&flag, [&](std::size_t n) { reserved += n; }};
  Options opts;
  opts.context = &ctx;

  auto big = sh("head -c 300000 /dev/zero", opts);
  EXPECT_EQ(big.out.size(), 300000u);
  EXPECT_GE(reserved, big.out.size());
  EXPECT_GE(reserved, big.out.capacity());

  const int fdsBefore = openFdCount();
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flag = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe open: only a kill of the whole
  // group ends the run before the grace period.
  auto r = run("sh", {"-c", "sleep 30 & sleep 30; wait"}, opts);
  const auto took = std::chrono::steady_clock::now() - t0;
  raiser.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "run sh: cancelled");
  EXPECT_LT(took, std::chrono::milliseconds(900));
  EXPECT_EQ(openFdCount(), fdsBefore);

  auto again = run("sh", {"-c", "exit 0"}, opts);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "start sh: cancelled");
}

// A started child gets its feed's first bytes at once and works while the
// caller runs another child; finish() then takes it to its end. One that is
// left unfinished, or whose request is abandoned, is killed and reaped.
TEST(Process, StartedChildRunsAheadAndIsStoppedWhenLeft) {
  const auto marker = std::filesystem::temp_directory_path() / ("vorl-started-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  Feed feed;
  feed.write("one\n");
  Options opts;
  opts.input = &feed;
  opts.timeoutMs = 10000;
  auto started = start("sh", {"-c", "read a; echo \"$a\" >\"$0\"; echo \"got $a\"; cat", marker.string()}, opts);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the first bytes were not written before finish()";
  EXPECT_EQ(sh("echo other").out, "other\n");
  feed.write("two\n");
  feed.close();
  auto done = started->finish();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->exitCode, 0);
  EXPECT_EQ(done->out, "got one\ntwo\n");
  std::filesystem::remove(marker);

  const int fdsBefore = openFdCount();
  const auto noChildLeft = [] {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
  };
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto left = start("sleep", {"30"}, {});
    ASSERT_TRUE(left.has_value());
    left = start("sleep", {"30"}, {});  // the one it replaces goes too
    ASSERT_TRUE(left.has_value());
    left.value() = *start("sleep", {"30"}, {});
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(openFdCount(), fdsBefore);

  std::atomic<bool> flag{false};
  Context ctx{&flag, nullptr};
  Options cancellable;
  cancellable.context = &ctx;
  auto abandoned = start("sh", {"-c", "sleep 30 & sleep 30; wait"}, cancellable);
  ASSERT_TRUE(abandoned.has_value());
  flag = true;
  const auto t1 = std::chrono::steady_clock::now();
  auto r = abandoned->finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "run sh: cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(900));
  EXPECT_TRUE(noChildLeft());
  EXPECT_EQ(openFdCount(), fdsBefore);
  auto late = start("sh", {"-c", "exit 0"}, cancellable);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "start sh: cancelled");
}

// A program missing from PATH is told apart by the error it fails with; a
// missing working directory fails with the same words but is not that.
TEST(Process, MissingProgramAndMissingDirectory) {
  auto missing = run("vorl-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "start vorl-no-such-program: No such file or directory");
  EXPECT_TRUE(missing.error().is(ErrNotFound));

  Options opts;
  opts.cwd = "/nonexistent/dir";
  auto r = run("sh", {"-c", "pwd"}, opts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "start sh: No such file or directory");
  EXPECT_FALSE(r.error().is(ErrNotFound));
}

}  // namespace
}  // namespace vorl::proc
