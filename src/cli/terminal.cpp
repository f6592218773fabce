#include "cli/terminal.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/text.hpp"

namespace vorl::cli {
namespace {

// The number of bytes a UTF-8 sequence that starts with `lead` takes, or 0
// for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

void appendEscape(std::string& out, const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// Escapes the complete part of `in` into `out` and returns how many bytes
// were used; with `final` everything is used, else a trailing sequence that
// may still be completed is left over.
std::size_t escape(std::string_view in, bool final, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
        appendEscape(out, "\\x%02x", b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t want = sequenceLength(b);
    if (!final && want > in.size() - i) {
      bool prefix = true;
      for (std::size_t k = i + 1; k < in.size(); ++k) prefix = prefix && isContinuation(static_cast<unsigned char>(in[k]));
      if (prefix) break;  // wait for the rest
    }
    const auto r = text::decodeRune(in.substr(i));
    if (r.value == text::kRuneError && r.size <= 1) {
      if (b <= 0x9F) {
        appendEscape(out, "\\x%02x", b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    if (r.value >= 0x80 && r.value <= 0x9F) {
      appendEscape(out, "\\u%04x", static_cast<unsigned>(r.value));
    } else {
      out.append(in.substr(i, r.size));
    }
    i += r.size;
  }
  return i;
}

}  // namespace

std::string terminalSafe(std::string_view s) {
  std::string out;
  escape(s, true, out);
  return out;
}

void TerminalSafeBuf::process(bool final) {
  std::string out;
  const std::size_t used = escape(held_, final, out);
  held_.erase(0, used);
  if (!out.empty()) sink_->sputn(out.data(), static_cast<std::streamsize>(out.size()));
}

TerminalSafeBuf::int_type TerminalSafeBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  held_ += traits_type::to_char_type(c);
  process(false);
  return c;
}

std::streamsize TerminalSafeBuf::xsputn(const char* s, std::streamsize n) {
  held_.append(s, static_cast<std::size_t>(n));
  process(false);
  return n;
}

int TerminalSafeBuf::sync() { return sink_->pubsync(); }

void TerminalSafeBuf::finish() {
  process(true);
  sink_->pubsync();
}

void writeRaw(std::ostream& out, std::string_view s) {
  if (auto* safe = dynamic_cast<TerminalSafeBuf*>(out.rdbuf())) {
    safe->finish();
    safe->sink()->sputn(s.data(), static_cast<std::streamsize>(s.size()));
    return;
  }
  out << s;
}

bool isTerminal(const std::ostream& out) { return dynamic_cast<TerminalSafeBuf*>(out.rdbuf()) != nullptr; }

std::optional<ColorMode> parseColorMode(std::string_view word) {
  if (word == "auto") return ColorMode::Auto;
  if (word == "always") return ColorMode::Always;
  if (word == "never") return ColorMode::Never;
  return std::nullopt;
}

bool useColor(ColorMode mode, const std::ostream& out, const char* noColor) {
  switch (mode) {
    case ColorMode::Always: return true;
    case ColorMode::Never: return false;
    case ColorMode::Auto: break;
  }
  return isTerminal(out) && (noColor == nullptr || *noColor == '\0');
}

extern "C" char** environ;  // NOLINT(readability-identifier-naming): the C library's name

std::optional<Pager> Pager::start(const std::string& command, std::ostream& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  // The pager's environment: ours, with less told to quit when the text
  // fits on one screen, to pass colours through and to leave the screen as
  // it is, unless the user set it otherwise.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  if (std::getenv("LESS") == nullptr) env.emplace_back("LESS=FRX");
  if (std::getenv("LV") == nullptr) env.emplace_back("LV=-c");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dashC = "-c", line = command;
  char* argv[] = {sh.data(), dashC.data(), line.data(), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "sh", &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    return std::nullopt;
  }
  out.flush();
  const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
    // The pager gets no input and ends at once.
    ::close(fds[1]);
    if (saved >= 0) ::close(saved);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  ::close(fds[1]);
  return Pager(out, pid, saved);
}

Pager::Pager(Pager&& other) noexcept : out_(other.out_), pid_(other.pid_), savedOut_(other.savedOut_) {
  other.pid_ = -1;
  other.savedOut_ = -1;
}

Pager::~Pager() {
  if (pid_ < 0) return;
  // Everything written goes to the pager before its input ends.
  if (auto* safe = dynamic_cast<TerminalSafeBuf*>(out_->rdbuf())) safe->finish();
  out_->flush();
  std::fflush(stdout);
  ::dup2(savedOut_, STDOUT_FILENO);
  ::close(savedOut_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace vorl::cli
