#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <string_view>

#include "common/unique_fd.hpp"

extern char** environ;

namespace vorl::proc {
namespace {

// The absolute path of a program named without a slash, looked up on PATH
// once per process (and again only if PATH changes): a command runs git
// several times, and a fresh search tries every PATH entry before git's
// directory each time. An empty result leaves the search to posix_spawnp,
// which then reports why it failed.
std::string resolveOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string key = program;
  key.push_back('\0');
  key += path;
  static std::mutex mu;
  static std::unordered_map<std::string, std::string> found;
  std::lock_guard lock(mu);
  if (auto it = found.find(key); it != found.end()) return it->second;
  std::string_view rest = path;
  for (;;) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      found.emplace(std::move(key), candidate);
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::string errnoText(int err) { return std::strerror(err); }

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("create pipe: " + errnoText(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn_file_actions_t and posix_spawnattr_t with guaranteed
// destruction. Their init calls can fail (ENOMEM); `rc` keeps the result.
struct FileActions {
  posix_spawn_file_actions_t fa;
  int rc;
  FileActions() : rc(posix_spawn_file_actions_init(&fa)) {}
  ~FileActions() {
    if (rc == 0) posix_spawn_file_actions_destroy(&fa);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  int rc;
  SpawnAttr() : rc(posix_spawnattr_init(&attr)) {}
  ~SpawnAttr() {
    if (rc == 0) posix_spawnattr_destroy(&attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

std::string_view envName(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The inherited environment with the extra entries added; an extra entry
// replaces an inherited one of the same name.
std::vector<std::string> buildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& x : extra) {
      if (envName(x) == envName(entry)) {
        overridden = true;
        break;
      }
    }
    if (!overridden) out.emplace_back(entry);
  }
  for (const auto& x : extra) out.push_back(x);
  return out;
}

std::vector<char*> cVector(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Blocks SIGPIPE on the calling thread for its lifetime, so that writing to a
// child that has stopped reading yields EPIPE instead of killing the process.
// On the way out a SIGPIPE raised meanwhile is consumed and the previous mask
// restored. Only the calling thread's mask is touched.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero {};
        while (sigtimedwait(&pipeSet_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool wasPending_ = false;
};

// Reads what is available from fd into buf, or hands it to sink when there
// is one. Returns false on end of file or a read error (the stream is then
// finished). Before the buffer grows, the growth is reserved with the
// run's context, which may wait for memory.
bool drain(int fd, std::string& buf, const Context* ctx, const std::function<void(std::string_view)>* sink = nullptr) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      const auto len = static_cast<std::size_t>(n);
      if (sink != nullptr && *sink) {
        (*sink)(std::string_view(chunk, len));
        return true;
      }
      if (buf.size() + len > buf.capacity()) {
        const std::size_t cap = std::max(buf.capacity() * 2, buf.size() + len);
        if (ctx != nullptr && ctx->reserve) ctx->reserve(cap - buf.capacity());
        buf.reserve(cap);
      }
      buf.append(chunk, len);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

bool cancelled(const Context* ctx) {
  return ctx != nullptr && ctx->cancelled != nullptr && ctx->cancelled->load(std::memory_order_relaxed);
}

// A started child and this side's ends of its pipes.
struct Child {
  pid_t pid = -1;
  UniqueFd out;  // read end of its standard output
  UniqueFd err;  // read end of its standard error
  UniqueFd in;   // write end of its standard input, when input was given
  bool ownGroup = false;
};

void setNonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The bytes for the child's standard input, or nullopt for the null device
// or a feed.
std::optional<std::string_view> stdinBytes(const Options& opts) {
  if (const auto* owned = std::get_if<std::string>(&opts.input)) return *owned;
  if (const auto* view = std::get_if<std::string_view>(&opts.input)) return *view;
  return std::nullopt;
}

Feed* stdinFeed(const Options& opts) {
  const auto* feed = std::get_if<Feed*>(&opts.input);
  return feed != nullptr ? *feed : nullptr;
}

// Starts the child with its standard streams on fresh pipes.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args, const Options& opts,
                    bool ownGroup) {
  auto outPipe = makePipe();
  if (!outPipe) return fail(outPipe.error());
  auto errPipe = makePipe();
  if (!errPipe) return fail(errPipe.error());
  Pipe inPipe;
  const bool piped = !std::holds_alternative<std::monostate>(opts.input);
  if (piped) {
    auto p = makePipe();
    if (!p) return fail(p.error());
    inPipe = std::move(*p);
  }
  // Every set-up call is checked: a chdir that did not get registered would
  // run the program in the wrong directory.
  const auto failed = [&](const char* what, int rc) {
    return fail("start " + program + ": " + what + ": " + errnoText(rc));
  };

  FileActions fa;
  if (fa.rc != 0) return failed("file actions", fa.rc);
  int rc = piped ? posix_spawn_file_actions_adddup2(&fa.fa, inPipe.read.get(), STDIN_FILENO)
                 : posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, outPipe->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, errPipe->write.get(), STDERR_FILENO);
  // The child gets its three standard streams and nothing else: descriptors
  // that some other part of the program holds open without close-on-exec
  // (a client socket, a file being read) must not leak into git.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, STDERR_FILENO + 1);
  if (rc == 0 && !opts.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd.c_str());
  if (rc != 0) return failed("file actions", rc);

  // The child starts with default signal dispositions and an empty mask,
  // whatever this thread has blocked or ignored. When it may have to be
  // killed (a time limit, a request that can be abandoned) it leads a
  // process group of its own, so that the kill reaches its descendants too.
  SpawnAttr attr;
  if (attr.rc != 0) return failed("spawn attributes", attr.rc);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t emptySet;
  sigemptyset(&emptySet);
  rc = posix_spawnattr_setsigmask(&attr.attr, &emptySet);
  sigset_t defSet;
  sigemptyset(&defSet);
  sigaddset(&defSet, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.attr, &defSet);
  if (rc == 0 && ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    rc = posix_spawnattr_setpgroup(&attr.attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setflags(&attr.attr, flags);
  if (rc != 0) return failed("spawn attributes", rc);

  std::vector<std::string> argvS;
  argvS.reserve(args.size() + 1);
  argvS.push_back(program);
  argvS.insert(argvS.end(), args.begin(), args.end());
  auto argv = cVector(argvS);
  auto envS = buildEnv(opts.env);
  auto envp = cVector(envS);

  Child child;
  child.ownGroup = ownGroup;
  const std::string resolved = program.find('/') == std::string::npos ? resolveOnPath(program) : program;
  rc = resolved.empty() ? ::posix_spawnp(&child.pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data())
                        : ::posix_spawn(&child.pid, resolved.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  // A program looked up on PATH and found nowhere is told apart from every
  // other failure to start (a missing working directory also gives ENOENT).
  if (rc == ENOENT && resolved.empty() && program.find('/') == std::string::npos) {
    return fail(Error::wrap("start " + program + ": ", ErrNotFound));
  }
  if (rc != 0) return fail("start " + program + ": " + errnoText(rc));

  // The child holds its own copies of the other ends now.
  child.out = std::move(outPipe->read);
  child.err = std::move(errPipe->read);
  if (piped) child.in = std::move(inPipe.write);
  setNonblocking(child.out.get());
  setNonblocking(child.err.get());
  if (child.in.valid()) setNonblocking(child.in.get());
  return child;
}

void killChild(const Child& c) {
  if (c.ownGroup) ::kill(-c.pid, SIGKILL);
  ::kill(c.pid, SIGKILL);
}

// Feeds the child its input and collects its output until both output
// streams end, the time limit passes (the child is then killed) or the
// context is cancelled (likewise). Closes every pipe end on the way out, so
// that a child blocked on a full pipe or on its input gets an error instead
// of waiting forever.
void pump(Child& c, const Options& opts, Outcome& res) {
  SigpipeGuard sigpipeGuard;
  const Context* const ctx = opts.context;
  std::string_view pending;
  const auto bytes = stdinBytes(opts);
  Feed* const feed = stdinFeed(opts);
  if (bytes) {
    pending = *bytes;
    if (pending.empty()) c.in.reset();
  }

  using Clock = std::chrono::steady_clock;
  const bool limited = opts.timeoutMs > 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(opts.timeoutMs);
  bool killed = false;
  // After a kill, descendants that escaped it may still hold the pipes open;
  // draining stops after this grace period regardless.
  constexpr auto kGrace = std::chrono::milliseconds(1000);
  // How often a cancellable run looks at its flag while the child is quiet.
  constexpr int kCancelPollMs = 50;

  while (c.out.valid() || c.err.valid() || c.in.valid()) {
    if (feed != nullptr && c.in.valid()) {
      pending = feed->pending();
      if (pending.empty() && feed->closed()) c.in.reset();
    }
    if (!killed && cancelled(ctx)) {
      res.cancelled = true;
      killed = true;
      killChild(c);
      c.in.reset();
      deadline = Clock::now() + kGrace;
    }
    pollfd fds[3];
    int n = 0;
    int outI = -1, errI = -1, inI = -1;
    if (c.out.valid()) {
      outI = n;
      fds[n++] = {c.out.get(), POLLIN, 0};
    }
    if (c.err.valid()) {
      errI = n;
      fds[n++] = {c.err.get(), POLLIN, 0};
    }
    if (c.in.valid()) {
      // With nothing to write yet, only the child closing its end is
      // watched for.
      inI = n;
      fds[n++] = {c.in.get(), static_cast<short>(pending.empty() ? 0 : POLLOUT), 0};
    }

    int waitMs = -1;
    if (limited || killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (!killed) {
          res.timedOut = true;
          killed = true;
          killChild(c);
          // Nothing more is written once the child is gone.
          c.in.reset();
          deadline = Clock::now() + kGrace;
          continue;
        }
        break;  // grace period over
      }
      waitMs = static_cast<int>(left);
    }
    if (!killed && ctx != nullptr && ctx->cancelled != nullptr) {
      waitMs = waitMs < 0 ? kCancelPollMs : std::min(waitMs, kCancelPollMs);
    }

    int pr = ::poll(fds, static_cast<nfds_t>(n), waitMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;

    if (outI >= 0 && fds[outI].revents != 0 && !drain(c.out.get(), res.out, ctx, &opts.onOut)) {
      c.out.reset();
    }
    if (errI >= 0 && fds[errI].revents != 0) {
      const std::size_t before = res.err.size();
      if (!drain(c.err.get(), res.err, nullptr)) c.err.reset();
      if (opts.onErr && res.err.size() > before) opts.onErr(std::string_view(res.err).substr(before));
    }
    if (inI >= 0 && fds[inI].revents != 0) {
      if (fds[inI].revents & (POLLERR | POLLHUP)) {
        // The child closed its standard input; the rest is not wanted.
        c.in.reset();
      } else {
        if (feed != nullptr) pending = feed->pending();  // onOut may have queued more just now
        ssize_t w = ::write(c.in.get(), pending.data(), pending.size());
        if (w > 0) {
          pending.remove_prefix(static_cast<std::size_t>(w));
          if (feed != nullptr) {
            feed->sent(static_cast<std::size_t>(w));
          } else if (pending.empty()) {
            c.in.reset();
          }
        } else if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          c.in.reset();
        }
      }
    }
  }
  c.out.reset();
  c.err.reset();
  c.in.reset();
}

// Waits for the child and records how it ended.
void reap(const Child& c, Outcome& res) {
  int status = 0;
  while (::waitpid(c.pid, &status, 0) == -1) {
    if (errno != EINTR) {
      res.exitCode = -1;
      return;
    }
  }
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exitCode = -1;
    res.signal = WTERMSIG(status);
  }
}

}  // namespace

std::string Outcome::statusText() const {
  if (signal != 0) {
    const char* d = ::sigdescr_np(signal);
    if (d == nullptr) return "signal: signal " + std::to_string(signal);
    std::string name(d);
    for (auto& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "signal: " + name;
  }
  return "exit status " + std::to_string(exitCode);
}

namespace {

// Starts the child, in a process group of its own when it may have to be
// killed.
Result<Child> begin(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  const Context* ctx = opts.context;
  if (cancelled(ctx)) return fail("start " + program + ": cancelled");
  const bool ownGroup = opts.timeoutMs > 0 || (ctx != nullptr && ctx->cancelled != nullptr);
  return spawn(program, args, opts, ownGroup);
}

Result<Outcome> complete(const std::string& program, Child& child, const Options& opts) {
  Outcome res;
  pump(child, opts, res);
  reap(child, res);
  if (res.cancelled) return fail("run " + program + ": cancelled");
  return res;
}

}  // namespace

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  auto child = begin(program, args, opts);
  if (!child) return fail(child.error());
  return complete(program, *child, opts);
}

struct Started::State {
  std::string program;
  Options opts;
  Child child;
  bool done = false;
};

Started::Started(std::unique_ptr<State> state) : state_(std::move(state)) {}
Started::Started(Started&& other) noexcept = default;

Started& Started::operator=(Started&& other) noexcept {
  if (this != &other) {
    Started gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Started::~Started() {
  if (!state_ || state_->done) return;
  Child& c = state_->child;
  killChild(c);
  c.out.reset();
  c.err.reset();
  c.in.reset();
  Outcome ignored;
  reap(c, ignored);
}

Result<Outcome> Started::finish() {
  state_->done = true;
  return complete(state_->program, state_->child, state_->opts);
}

Result<Started> start(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  auto child = begin(program, args, opts);
  if (!child) return fail(child.error());
  auto state = std::make_unique<Started::State>(Started::State{program, opts, std::move(*child)});
  Child& c = state->child;
  Feed* const feed = stdinFeed(opts);
  if (feed != nullptr && c.in.valid() && !feed->pending().empty()) {
    SigpipeGuard sigpipeGuard;
    const std::string_view pending = feed->pending();
    ssize_t w = 0;
    do {
      w = ::write(c.in.get(), pending.data(), pending.size());
    } while (w < 0 && errno == EINTR);
    // A pipe that takes nothing now, or a child already gone, is left to
    // finish(), which sees the same and acts on it.
    if (w > 0) feed->sent(static_cast<std::size_t>(w));
  }
  return Started(std::move(state));
}

}  // namespace vorl::proc
