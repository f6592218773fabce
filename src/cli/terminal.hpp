#pragma once
// Output to a terminal. Session notes arrive from other people's
// repositories on fetch, so a note (or a commit subject) can hold escape
// sequences that would retitle the terminal, clear it or worse. When a
// standard stream is a terminal, its text goes through TerminalSafeBuf, which
// writes control characters in a visible escaped form; pipes and files get
// the bytes unchanged.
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

}  // namespace vorl::cli
