#include "cli/terminal.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace vorl::cli {
namespace {

TEST(TerminalSafe, EscapesControlsAndKeepsText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain text\n\twith tab", "plain text\n\twith tab"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},        // window title
      {"\x1b[2J\r", "\\x1b[2J\\x0d"},                    // clear screen, carriage return
      {std::string("a\x7f" "b\x00" "c", 5), "a\\x7fb\\x00c"},
      {"\xc2\x9b" "31m", "\\u009b31m"},                   // C1 CSI as a character
      {"\x9b" "31m", "\\x9b31m"},                         // C1 CSI as a lone byte
      {"\xe2\x80\xa2 caf\xc3\xa9 \xe6\x97\xa5", "\xe2\x80\xa2 caf\xc3\xa9 \xe6\x97\xa5"},  // continuation bytes 0x80..0x9F inside characters
      {"\xc2\xa0 \xff \xe2\x80", "\xc2\xa0 \xff \xe2\\x80"},  // no-break space; invalid bytes above 0x9F pass
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << c.in;
}

// Characters split across writes are judged whole, as are controls in them.
TEST(TerminalSafe, BufferJoinsSplitSequences) {
  std::ostringstream sink;
  TerminalSafeBuf buf(sink.rdbuf());
  std::ostream out(&buf);
  for (std::string piece : {"\xe2", "\x80", "\xa2 ", "\xc2", "\x9b", "x\xe6\x97", "\xa5\x1b"}) out << piece;
  out.flush();
  EXPECT_EQ(sink.str(), "\xe2\x80\xa2 \\u009bx\xe6\x97\xa5\\x1b");
  out << "\xe2\x80";  // cut off at the end of the stream
  buf.finish();
  EXPECT_EQ(sink.str(), "\xe2\x80\xa2 \\u009bx\xe6\x97\xa5\\x1b\xe2\\x80");
}

TEST(TerminalSafe, WriteRawBypassesTheFilter) {
  std::ostringstream sink;
  TerminalSafeBuf buf(sink.rdbuf());
  std::ostream out(&buf);
  out << "\x1b" "a";
  writeRaw(out, "\x1b[31mdiff");
  EXPECT_EQ(sink.str(), "\\x1ba\x1b[31mdiff");

  std::ostringstream plain;
  writeRaw(plain, "\x1b");
  EXPECT_EQ(plain.str(), "\x1b");
}

// Colour on a terminal unless NO_COLOR holds something; never in a pipe
// unless asked for always.
TEST(Color, ModeTerminalAndNoColor) {
  std::ostringstream sink, pipe;
  TerminalSafeBuf buf(sink.rdbuf());
  std::ostream terminal(&buf);
  const struct {
    ColorMode mode;
    const std::ostream* out;
    const char* noColor;
    bool colored;
  } cases[] = {
      {ColorMode::Auto, &terminal, nullptr, true}, {ColorMode::Auto, &terminal, "", true},
      {ColorMode::Auto, &terminal, "1", false},    {ColorMode::Auto, &pipe, nullptr, false},
      {ColorMode::Always, &pipe, "1", true},       {ColorMode::Never, &terminal, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(useColor(c.mode, *c.out, c.noColor), c.colored)
        << static_cast<int>(c.mode) << (c.out == &pipe ? " pipe " : " terminal ") << (c.noColor ? c.noColor : "-");
  }
  EXPECT_EQ(parseColorMode("always"), ColorMode::Always);
  EXPECT_EQ(parseColorMode("Always"), std::nullopt);
  EXPECT_EQ(parseColorMode(""), std::nullopt);
}

}  // namespace
}  // namespace vorl::cli
