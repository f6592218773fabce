#pragma once
// Output to a terminal. Session notes arrive from other people's
// repositories on fetch, so a note (or a commit subject) can hold escape
// sequences that would retitle the terminal, clear it or worse. When a
// standard stream is a terminal, its text goes through TerminalSafeBuf, which
// writes control characters in a visible escaped form; pipes and files get
// the bytes unchanged.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vorl::cli {

// A stream buffer that passes text on to `sink` with every C0 control
// character but line feed and tab, DEL, and every C1 control character
// (U+0080..U+009F, or such a byte standing outside a valid UTF-8 sequence)
// written as \xHH (bytes) or \u00HH (characters). Everything else, invalid
// UTF-8 included, passes unchanged. A UTF-8 sequence split across writes is
// held until its end arrives.
class TerminalSafeBuf : public std::streambuf {
 public:
  explicit TerminalSafeBuf(std::streambuf* sink) : sink_(sink) {}

  std::streambuf* sink() const { return sink_; }

  // Writes out a sequence still held back (the stream has ended).
  void finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void process(bool final);

  std::streambuf* sink_;
  std::string held_;
};

// The escaped form that TerminalSafeBuf writes for `s`, whole.
std::string terminalSafe(std::string_view s);

// Writes `s` to `out` unchanged even when `out` is a terminal; for text that
// another program prepared for display (git's own commit display).
void writeRaw(std::ostream& out, std::string_view s);

// Whether `out` goes to a terminal: the program's entry point puts a
// TerminalSafeBuf between a standard stream and a terminal, and only then.
bool isTerminal(const std::ostream& out);

// When output is coloured: on a terminal unless NO_COLOR is set (auto),
// always, or never.
enum class ColorMode : std::uint8_t { Auto, Always, Never };

// "auto", "always" or "never"; nullopt for anything else.
std::optional<ColorMode> parseColorMode(std::string_view word);

// Whether output to `out` is coloured in `mode`; `noColor` is the value of
// the NO_COLOR variable (nullptr when unset), which turns auto off unless
// empty.
bool useColor(ColorMode mode, const std::ostream& out, const char* noColor);

// SGR sequences of the colours the commands use.
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kReset = "\x1b[m";

// The pager that a command's output to a terminal goes through, for as long
// as this object lives: the process's standard output is the write end of a
// pipe to the pager's standard input, which keeps the terminal. When it goes,
// what `out` holds is flushed, standard output is the terminal again, and the
// pager is waited for (the user quits it).
class Pager {
 public:
  // Starts `command` (a shell command line, as git runs its pager) with
  // LESS=FRX and LV=-c unless they are set; nullopt when it cannot start, and
  // the output then goes to the terminal directly.
  static std::optional<Pager> start(const std::string& command, std::ostream& out);

  Pager(Pager&& other) noexcept;
  Pager& operator=(Pager&&) = delete;
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;
  ~Pager();

 private:
  Pager(std::ostream& out, pid_t pid, int savedOut) : out_(&out), pid_(pid), savedOut_(savedOut) {}

  std::ostream* out_;
  pid_t pid_ = -1;
  int savedOut_ = -1;
};

}  // namespace vorl::cli
