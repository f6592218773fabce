#pragma once
// Test fixture of both test layers: scratch directories, scratch git
// repositories, and running git or the built `vorl` in them. End-to-end
// tests run children with the environment below; unit tests that run git
// inside the test process (gitutil) apply it to the process itself.
//
// Every child runs with an environment of its own on top of the inherited
// one: HOME and XDG_CONFIG_HOME point into the scratch directory and
// GIT_CONFIG_NOSYSTEM=1, so neither the machine's nor the user's git
// configuration leaks in; LC_ALL=C keeps git's and the C library's messages
// in English. Every child has a time limit (30 s unless told otherwise); a
// child that runs over it is killed and the test is marked failed.
//
//   vorl::test::TempRepo repo;                       // git init -b main, identity set
//   repo.write("a.txt", "hello\n");
//   repo.git({"add", "a.txt"});
//   auto r = repo.vorl({"commit", "-m", "Add a", "--prompt", "why"});
//   EXPECT_EQ(r.code, 0);
//   EXPECT_EQ(r.out, "recorded session for " + repo.head().substr(0, 12) + "\n");
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::test {

// What a child did: its exit code (-1 when a signal ended it) and its two
// output streams, whole.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
  bool timedOut = false;
};

struct RunOptions {
  std::optional<std::string> input{};  // bytes for standard input; nullopt: the null device
  std::string cwd{};                   // empty: the directory's own root (see TempDir::vorl)
  std::vector<std::string> env{};      // extra NAME=VALUE entries, applied last
  int timeoutMs = 30000;
};
// Designated initializers read well: repo.vorl(args, {.cwd = sub, .env = {"TZ=UTC"}}).

// The path of the built vorl binary.
std::string vorlBin();

// A scratch directory (canonical absolute path) removed with everything in
// it when the object dies. Its "home" subdirectory serves as HOME.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory where work happens (for TempRepo: the working tree).
  const std::string& root() const { return root_; }
  // The scratch directory itself: root(), the home directory and room for
  // anything a test wants beside them.
  const std::string& base() const { return base_; }
  // root() + "/" + rel.
  std::string path(std::string_view rel) const;

  // Writes `content` to root()/rel, creating parent directories.
  void write(std::string_view rel, std::string_view content) const;
  // The whole content of root()/rel ("" when it cannot be read).
  std::string read(std::string_view rel) const;

  // The environment entries every child gets (HOME, XDG_CONFIG_HOME,
  // GIT_CONFIG_NOSYSTEM, LC_ALL).
  std::vector<std::string> env() const;

  // Applies env() to this process, stops git's repository search at the
  // scratch directory's parent and drops the variables that would point git
  // at another repository (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE). For tests
  // that run git inside the test process; they run on one thread, so
  // changing the environment is safe.
  void isolateThisProcess() const;

  // Runs the built vorl with `args`, in opts.cwd or else in root().
  Ran vorl(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

  // Runs any program (looked up on PATH) with the same environment.
  Ran exec(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {}) const;

 protected:
  std::string base_;  // the scratch directory itself
  std::string root_;
};

// A fresh repository in a scratch directory: `git init -b main`, user.name
// "Test User", user.email "test@example.com", commit.gpgsign false, all set
// in the repository's own configuration. No commit yet.
class TempRepo : public TempDir {
 public:
  TempRepo();

  // Runs `git -C root() args...`. Marks the test failed when git fails and
  // returns its standard output either way.
  std::string git(const std::vector<std::string>& args) const;
  // The same without judging the outcome.
  Ran gitRan(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

  // Writes `rel`, stages it and commits it with `message`; returns the new
  // commit's full name.
  std::string commitFile(std::string_view rel, std::string_view content, const std::string& message) const;

  // Full name of HEAD ("" without commits).
  std::string head() const;

  // The session note of `rev` exactly as git prints it, or nullopt when
  // there is none.
  std::optional<std::string> note(const std::string& rev = "HEAD") const;

  // Number of commits reachable from HEAD (0 without commits).
  int commitCount() const;
};

}  // namespace vorl::test
