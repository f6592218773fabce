// vorl with a terminal on its standard streams. Text from notes and commits
// (which arrive from other people's repositories on fetch) reaches a
// terminal with its control characters made visible; pipes get the exact
// bytes. Also: capture does not wait for a terminal to type hook JSON.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "harness.hpp"

namespace vorl::e2e {
namespace {

using Args = std::vector<std::string>;

const std::string kRef = "--ref=refs/notes/sessions";

enum class Tty { Stdin, Stdout, Stderr };

// Runs vorl in `dir` with one standard stream on a pseudo-terminal in raw
// mode (bytes pass unchanged) and the other two on pipes or the null device.
// What the terminal received is returned as `out` when it is standard output
// or standard input, and as `err` when it is standard error. `env` adds
// NAME=VALUE entries and removes NAME ones; output is not paged unless it
// names a pager.
Ran onTerminal(const TempDir& dir, const std::vector<std::string>& args, Tty tty,
               const std::vector<std::string>& extraEnv = {}, int timeoutMs = 30000) {
  Ran ran;
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return ran;
  }
  const std::string slaveName = ::ptsname(master.get());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe";
    return ran;
  }
  UniqueFd pipeRead(pipeFds[0]);
  UniqueFd pipeWrite(pipeFds[1]);
  std::vector<std::string> env = dir.env();
  env.emplace_back("GIT_PAGER=cat");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {vorlBin()};
  argv.insert(argv.end(), args.begin(), args.end());

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slaveName.c_str(), O_RDWR);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(tty == Tty::Stdin ? slave : devnull, 0);
    ::dup2(tty == Tty::Stdout ? slave : pipeWrite.get(), 1);
    ::dup2(tty == Tty::Stderr ? slave : pipeWrite.get(), 2);
    master.reset();
    pipeRead.reset();
    if (::chdir(dir.root().c_str()) != 0) ::_exit(127);
    for (const auto& e : env) {
      if (e.find('=') == std::string::npos) {
        ::unsetenv(e.c_str());
      } else {
        ::putenv(const_cast<char*>(e.c_str()));
      }
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  pipeWrite.reset();
  std::string onTty, onPipe;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ttyOpen = true, pipeOpen = true;
  while (ttyOpen || pipeOpen) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ran.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // Once the child has gone and its output is drained, the terminal side
    // reports an error rather than the end of input.
    pollfd fds[2] = {{master.get(), POLLIN, 0}, {pipeRead.get(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100))) < 0) continue;
    char buf[4096];
    if (ttyOpen && fds[0].revents != 0) {
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n > 0) onTty.append(buf, static_cast<std::size_t>(n));
      else ttyOpen = false;
    }
    if (pipeOpen && fds[1].revents != 0) {
      ssize_t n = ::read(pipeRead.get(), buf, sizeof buf);
      if (n > 0) onPipe.append(buf, static_cast<std::size_t>(n));
      else pipeOpen = false;
    }
    if (!pipeOpen && ttyOpen && fds[0].revents == 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        while (true) {  // what is left on the terminal
          ssize_t n = ::read(master.get(), buf, sizeof buf);
          if (n <= 0) break;
          onTty.append(buf, static_cast<std::size_t>(n));
        }
        (tty == Tty::Stderr ? ran.err : ran.out) = onTty;
        (tty == Tty::Stderr ? ran.out : ran.err) = onPipe;
        return ran;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  (tty == Tty::Stderr ? ran.err : ran.out) = onTty;
  (tty == Tty::Stderr ? ran.out : ran.err) = onPipe;
  if (ran.timedOut) ADD_FAILURE() << "vorl on a terminal: killed after " << timeoutMs << " ms";
  return ran;
}

const std::string kTitle = "\x1b]0;owned\x07";
const std::string kClear = "\x1b[2J";

// A commit whose subject and note carry terminal escapes.
std::string hostileCommit(const TempRepo& repo) {
  repo.git({"commit", "-q", "--allow-empty", "-m", "subject " + kClear + " end"});
  const std::string note = R"({"version": 1, "commit_sha": ")" + repo.head() +
                           R"(", "message": "m\u001b[2J", "prompt": "p\u001b]0;owned\u0007 \u009b31m", "author": "a"})";
  const Ran r = repo.gitRan({"notes", kRef, "add", "-f", "-F", "-", "HEAD"}, {.input = note});
  EXPECT_EQ(r.code, 0) << r.err;
  return repo.head();
}

TEST(E2ETerminal, ShowAndLogEscapeControlsOnATerminalOnly) {
  TempRepo repo;
  hostileCommit(repo);

  const Ran piped = repo.vorl({"show"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_NE(piped.out.find("  p" + kTitle + " \xc2\x9b" "31m\n"), std::string::npos) << "pipes get the bytes";

  // Without colour, git's display is as in a pipe.
  const Ran shown = onTerminal(repo, {"show"}, Tty::Stdout, {"NO_COLOR=1"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string cut = "\n--- diff ---\n";
  const auto at = shown.out.find(cut);
  ASSERT_NE(at, std::string::npos) << shown.out;
  const std::string layout = shown.out.substr(0, at);
  EXPECT_NE(layout.find("message:   m\\x1b[2J\n"), std::string::npos) << layout;
  EXPECT_NE(layout.find("  p\\x1b]0;owned\\x07 \\u009b31m\n"), std::string::npos) << layout;
  EXPECT_EQ(layout.find('\x1b'), std::string::npos) << layout;
  // git's display of the commit follows as git wrote it.
  EXPECT_EQ(shown.out.substr(at), piped.out.substr(piped.out.find(cut)));

  const Ran logged = onTerminal(repo, {"log", "--color=never"}, Tty::Stdout);
  ASSERT_EQ(logged.code, 0) << logged.err;
  EXPECT_TRUE(logged.out.starts_with("\xe2\x80\xa2 ")) << logged.out;
  EXPECT_TRUE(logged.out.ends_with("  subject \\x1b[2J end\n")) << logged.out;
  EXPECT_TRUE(repo.vorl({"log"}).out.ends_with("  subject " + kClear + " end\n"));
}

// search marks its matches on a terminal, with the notes' own escapes made
// visible; a pipe gets the bytes and no marks. why shows prompts the same way.
TEST(E2ETerminal, SearchAndWhyMarkAndEscapeOnATerminalOnly) {
  TempRepo repo;
  const std::string sha = hostileCommit(repo);
  const Ran piped = repo.vorl({"search", "owned"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, sha.substr(0, 12) + "  -  -  m" + kClear +
                           "\n  prompt: p\x1b]0;owned\x07 \xc2\x9b"
                           "31m\n");

  const Ran shown = onTerminal(repo, {"search", "owned"}, Tty::Stdout);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            sha.substr(0, 12) + "  -  -  m\\x1b[2J\n  prompt: p\\x1b]0;\x1b[1;31mowned\x1b[0m\\x07 \\u009b31m\n");

  const std::string file = repo.commitFile("f.txt", "line\n", "file");
  const Ran noted = repo.gitRan({"notes", kRef, "add", "-f", "-F", "-", file},
                                {.input = R"({"prompt": "p\u001b]0;owned\u0007", "agent": "a\u001b[2J"})"});
  ASSERT_EQ(noted.code, 0) << noted.err;
  const Ran why = onTerminal(repo, {"why", "f.txt"}, Tty::Stdout);
  ASSERT_EQ(why.code, 0) << why.err;
  EXPECT_NE(why.out.find("  session: a\\x1b[2J\n    p\\x1b]0;owned\\x07\n"), std::string::npos) << why.out;
  EXPECT_EQ(why.out.find('\x1b'), std::string::npos) << why.out;
  EXPECT_NE(repo.vorl({"why", "f.txt"}).out.find("    p" + kTitle + "\n"), std::string::npos);
}

// On a terminal, show, log, search and why page through git's pager
// (GIT_PAGER, core.pager, PAGER) unless --no-pager, and colour unless told
// not to (NO_COLOR, --color=never); a pipe gets neither unless --color=always.
TEST(E2ETerminal, PagerAndColour) {
  TempRepo repo;
  repo.commitFile("f.txt", "one\n", "first");
  ASSERT_EQ(repo.vorl({"commit", "--allow-empty", "-m", "second", "--prompt", "retry it"}).code, 0);
  const std::string shortName = repo.git({"log", "-1", "--format=%h"}).substr(0, 7);
  const std::string firstName = repo.git({"rev-parse", "HEAD~1"}).substr(0, 12);
  const std::string marked = "sed s/^/P:/";
  const std::string yellow = "\x1b[33m" + shortName + "\x1b[m";

  Ran r = onTerminal(repo, {"log"}, Tty::Stdout, {"GIT_PAGER=" + marked});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("P:\xE2\x80\xA2 " + yellow + "  ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("  second\n")) << r.out;

  // The pager's settings in git's order; "cat" and --no-pager turn it off.
  repo.git({"config", "core.pager", "sed s/^/C:/"});
  const struct {
    Args args;
    std::vector<std::string> env;
    std::string prefix;
  } pagers[] = {
      {{"log"}, {"GIT_PAGER", "PAGER"}, "C:"},
      {{"log"}, {"GIT_PAGER=sed s/^/G:/"}, "G:"},
      {{"show", "--no-diff"}, {"GIT_PAGER=" + marked}, "P:"},
      {{"search", "retry"}, {"GIT_PAGER=" + marked}, "P:"},
      {{"why", "f.txt"}, {"GIT_PAGER=" + marked}, "P:"},
      {{"log", "--no-pager"}, {"GIT_PAGER=" + marked}, "\xE2\x80\xA2"},
      {{"why", "--no-pager", "f.txt"}, {"GIT_PAGER=" + marked}, firstName},
  };
  for (const auto& p : pagers) {
    SCOPED_TRACE(::testing::PrintToString(p.args));
    r = onTerminal(repo, p.args, Tty::Stdout, p.env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(p.prefix)) << r.out;
  }
  repo.git({"config", "--unset", "core.pager"});
  r = onTerminal(repo, {"log"}, Tty::Stdout, {"GIT_PAGER", "PAGER=cat"});
  EXPECT_TRUE(r.out.starts_with("\xE2\x80\xA2 ")) << r.out;

  // Colour: on a terminal unless NO_COLOR or --color=never; --color=always
  // beats NO_COLOR; a pipe gets the plain bytes.
  EXPECT_EQ(onTerminal(repo, {"log"}, Tty::Stdout, {"NO_COLOR=1"}).out.find('\x1b'), std::string::npos);
  EXPECT_EQ(onTerminal(repo, {"log", "--color=never"}, Tty::Stdout).out.find('\x1b'), std::string::npos);
  EXPECT_NE(onTerminal(repo, {"log", "--color=always"}, Tty::Stdout, {"NO_COLOR=1"}).out.find(yellow),
            std::string::npos);
  EXPECT_NE(onTerminal(repo, {"log", "--color", "auto"}, Tty::Stdout, {"NO_COLOR="}).out.find(yellow),
            std::string::npos);
  EXPECT_EQ(repo.vorl({"log"}).out.find('\x1b'), std::string::npos);
  EXPECT_NE(repo.vorl({"log", "--color=always"}).out.find(yellow), std::string::npos);
  EXPECT_EQ(repo.vorl({"search", "retry"}).out.find('\x1b'), std::string::npos);
  EXPECT_NE(repo.vorl({"search", "retry", "--color=always"}).out.find("\x1b[1;31mretry\x1b[0m"), std::string::npos);
  EXPECT_EQ(onTerminal(repo, {"search", "retry"}, Tty::Stdout, {"NO_COLOR=1"}).out.find('\x1b'), std::string::npos);

  // show's diff is coloured as git colours it.
  repo.commitFile("f.txt", "two\n", "third");
  const Ran noted = repo.gitRan({"notes", kRef, "add", "-F", "-", "HEAD"}, {.input = R"({"prompt": "p"})"});
  ASSERT_EQ(noted.code, 0) << noted.err;
  const Ran coloured = onTerminal(repo, {"show"}, Tty::Stdout);
  ASSERT_EQ(coloured.code, 0) << coloured.err;
  EXPECT_NE(coloured.out.find("\n\x1b[31m-one\x1b[m\n"), std::string::npos) << coloured.out;
  EXPECT_EQ(repo.vorl({"show"}).out.find('\x1b'), std::string::npos);
}

// A transcript path comes from hook JSON, that is from another program.
TEST(E2ETerminal, ErrorLinesEscapeControlsOnATerminal) {
  TempRepo repo;
  const Ran r = onTerminal(repo, {"capture", "--transcript", "t" + kTitle}, Tty::Stderr);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorl capture: open t\\x1b]0;owned\\x07: No such file or directory\n");
  EXPECT_EQ(repo.vorl({"capture", "--transcript", "t" + kTitle}).err,
            "vorl capture: open t" + kTitle + ": No such file or directory\n");
}

// On a terminal nobody is going to type hook JSON: capture reports the
// missing transcript at once instead of waiting.
TEST(E2ETerminal, CaptureWithTerminalOnStandardInput) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "first");
  const Ran r = onTerminal(repo, {"capture"}, Tty::Stdin, {}, 10000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "vorl capture: no --transcript given and no hook JSON on stdin\n");
}

}  // namespace
}  // namespace vorl::e2e
