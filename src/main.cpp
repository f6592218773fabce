#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/terminal.hpp"

namespace {

// Puts a TerminalSafeBuf between `stream` and its buffer while `fd` is a
// terminal, and takes it away again when the program is done.
class TerminalGuard {
 public:
  TerminalGuard(std::ostream& stream, int fd) : stream_(stream) {
    if (::isatty(fd) != 1) return;
    safe_ = std::make_unique<vorl::cli::TerminalSafeBuf>(stream.rdbuf());
    stream.rdbuf(safe_.get());
  }
  ~TerminalGuard() {
    if (!safe_) return;
    stream_.flush();
    safe_->finish();
    stream_.rdbuf(safe_->sink());
  }
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  std::ostream& stream_;
  std::unique_ptr<vorl::cli::TerminalSafeBuf> safe_;
};

// The settings of the whole process, made here before the command runs and
// nowhere else. Every command ignores SIGPIPE: a reader that goes away early
// (`vorl show | head`, a browser that drops its connection) makes writes fail
// instead of ending the program. The viewer raises its soft descriptor limit
// to the hard one (it sizes its connection cap from the limit in force), and
// takes buffers of 256 KiB and more (git's output, a page) straight from the
// system, so that they go back to it when freed: after a burst of large pages
// it holds a few MB instead of 150 MB or more (bench/web_memory.sh).
void setUpProcess(std::string_view command) {
  ::signal(SIGPIPE, SIG_IGN);
  if (command == "mcp") {
    // The MCP server takes SIGTERM and SIGINT as a request to stop, read
    // from a signalfd: blocked here, before any thread starts, so that every
    // thread inherits the mask and none is ended by them. It then cancels
    // its calls and ends their git children, which would otherwise outlive
    // it in their own process groups. Children start with an empty mask.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return;
  }
  if (command != "web") return;
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  // An unlimited hard limit is not a valid soft one: the kernel caps
  // descriptors at fs.nr_open.
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    rl.rlim_cur = 1 << 20;
    (void)::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  setUpProcess(args.empty() ? "" : args[0]);
  int code = 0;
  {
    TerminalGuard out(std::cout, STDOUT_FILENO);
    TerminalGuard err(std::cerr, STDERR_FILENO);
    code = vorl::cli::Run(args, {std::cin, std::cout, std::cerr});
  }
  return code;
}
