#include "cli/terminal.hpp"

#include <cstdio>
#include <ostream>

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

}  // namespace vorl::cli
