#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <string_view>

extern char** environ;

namespace vorl::proc {
namespace {

// The absolute path of a program named without a slash, looked up on PATH
// once per process (and again only if PATH changes): a command runs git
// several times, and a fresh search tries every PATH entry before git's
// directory each time. An empty result leaves the search to posix_spawnp,
// which then reports why it failed.
std::string resolve_on_path(const std::string& program) {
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

// Owns one file descriptor; closes it when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::string errno_text(int err) { return std::strerror(err); }

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("create pipe: " + errno_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn_file_actions_t and posix_spawnattr_t with guaranteed destruction.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

std::string_view env_name(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The inherited environment with the extra entries added; an extra entry
// replaces an inherited one of the same name.
std::vector<std::string> build_env(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& x : extra) {
      if (env_name(x) == env_name(entry)) {
        overridden = true;
        break;
      }
    }
    if (!overridden) out.emplace_back(entry);
  }
  for (const auto& x : extra) out.push_back(x);
  return out;
}

std::vector<char*> c_vector(std::vector<std::string>& items) {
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
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero {};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// The child's wait status, or -1 when it cannot be had.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Reads what is available from fd into buf. Returns false on end of file or a
// read error (the stream is then finished).
bool drain(int fd, std::string& buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

}  // namespace

std::string Outcome::status_text() const {
  if (signal != 0) {
    const char* d = ::sigdescr_np(signal);
    if (d == nullptr) return "signal: signal " + std::to_string(signal);
    std::string name(d);
    for (auto& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return "signal: " + name;
  }
  return "exit status " + std::to_string(exit_code);
}

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(err_pipe.error());
  Pipe in_pipe;
  if (opts.input) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    in_pipe = std::move(*p);
  }

  FileActions fa;
  if (opts.input) {
    posix_spawn_file_actions_adddup2(&fa.fa, in_pipe.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa.fa, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.fa, err_pipe->write.get(), STDERR_FILENO);
  // The child gets its three standard streams and nothing else: descriptors
  // that some other part of the program holds open without close-on-exec
  // (a client socket, a file being read) must not leak into git.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, STDERR_FILENO + 1);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd.c_str());

  // The child starts with default signal dispositions and an empty mask,
  // whatever this thread has blocked or ignored. With a time limit it leads a
  // process group of its own, so that the kill reaches its descendants too.
  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_set;
  sigemptyset(&empty_set);
  posix_spawnattr_setsigmask(&attr.attr, &empty_set);
  sigset_t def_set;
  sigemptyset(&def_set);
  sigaddset(&def_set, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr.attr, &def_set);
  if (opts.timeout_ms > 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr.attr, 0);
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<std::string> argv_s;
  argv_s.reserve(args.size() + 1);
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  auto argv = c_vector(argv_s);
  auto env_s = build_env(opts.env);
  auto envp = c_vector(env_s);

  pid_t pid = -1;
  const std::string resolved = program.find('/') == std::string::npos ? resolve_on_path(program) : program;
  int rc = resolved.empty() ? ::posix_spawnp(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data())
                            : ::posix_spawn(&pid, resolved.c_str(), &fa.fa, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return fail("start " + program + ": " + errno_text(rc));

  // The child holds its own copies of these ends now.
  out_pipe->write.reset();
  err_pipe->write.reset();
  in_pipe.read.reset();

  SigpipeGuard sigpipe_guard;
  Outcome res;
  std::string_view pending;
  if (opts.input) {
    pending = *opts.input;
    ::fcntl(in_pipe.write.get(), F_SETFL, ::fcntl(in_pipe.write.get(), F_GETFL) | O_NONBLOCK);
    if (pending.empty()) in_pipe.write.reset();
  }
  ::fcntl(out_pipe->read.get(), F_SETFL, ::fcntl(out_pipe->read.get(), F_GETFL) | O_NONBLOCK);
  ::fcntl(err_pipe->read.get(), F_SETFL, ::fcntl(err_pipe->read.get(), F_GETFL) | O_NONBLOCK);

  using clock = std::chrono::steady_clock;
  const bool limited = opts.timeout_ms > 0;
  auto deadline = clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  // After a kill, descendants that escaped it may still hold the pipes open;
  // draining stops after this grace period regardless.
  constexpr auto kGrace = std::chrono::milliseconds(1000);

  while (out_pipe->read.valid() || err_pipe->read.valid() || in_pipe.write.valid()) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_pipe->read.valid()) {
      out_i = n;
      fds[n++] = {out_pipe->read.get(), POLLIN, 0};
    }
    if (err_pipe->read.valid()) {
      err_i = n;
      fds[n++] = {err_pipe->read.get(), POLLIN, 0};
    }
    if (in_pipe.write.valid()) {
      in_i = n;
      fds[n++] = {in_pipe.write.get(), POLLOUT, 0};
    }

    int wait_ms = -1;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) {
        if (!res.timed_out) {
          res.timed_out = true;
          ::kill(-pid, SIGKILL);
          ::kill(pid, SIGKILL);
          // Nothing more is written once the child is gone.
          in_pipe.write.reset();
          deadline = clock::now() + kGrace;
          continue;
        }
        break;  // grace period over
      }
      wait_ms = static_cast<int>(left);
    }

    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;

    if (out_i >= 0 && fds[out_i].revents != 0 && !drain(out_pipe->read.get(), res.out)) out_pipe->read.reset();
    if (err_i >= 0 && fds[err_i].revents != 0 && !drain(err_pipe->read.get(), res.err)) err_pipe->read.reset();
    if (in_i >= 0 && fds[in_i].revents != 0) {
      if (fds[in_i].revents & (POLLERR | POLLHUP)) {
        // The child closed its standard input; the rest is not wanted.
        in_pipe.write.reset();
      } else {
        ssize_t w = ::write(in_pipe.write.get(), pending.data(), pending.size());
        if (w > 0) {
          pending.remove_prefix(static_cast<std::size_t>(w));
          if (pending.empty()) in_pipe.write.reset();
        } else if (w < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          in_pipe.write.reset();
        }
      }
    }
  }
  // Close every end before waiting, so that a child blocked on a full pipe or
  // on its input gets an error instead of waiting forever.
  out_pipe->read.reset();
  err_pipe->read.reset();
  in_pipe.write.reset();

  int status = wait_child(pid);
  if (status == -1) {
    res.exit_code = -1;
  } else if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.exit_code = -1;
    res.signal = WTERMSIG(status);
  }
  return res;
}

}  // namespace vorl::proc
