#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away early (`vorl show | head`) makes writes fail
  // instead of ending the program; failed writes are ignored.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = 0;
  {
    TerminalGuard out(std::cout, STDOUT_FILENO);
    TerminalGuard err(std::cerr, STDERR_FILENO);
    code = vorl::cli::Run(args, {std::cin, std::cout, std::cerr});
  }
  return code;
}
