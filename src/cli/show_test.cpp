/*
 * Table and golden-output tests for indent and printSession. The indent cases cover line prefixing
 * and the rule of one U+FFFD per invalid byte. The printSession cases compare a fully filled
 * session against an empty one, where the optional fields drop out.
 */
#include "cli/show.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "timeutil/time.hpp"

namespace vorl::cli {
namespace {

TEST(Indent, ReplacementAndLineRules) {
  // Each invalid byte is expected to become these three bytes, so a two-byte truncated sequence
  // yields two of them.
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  // A trailing line feed still gets a prefix after it, so "a\n" gives "  a\n  ". Carriage returns
  // and NUL are copied unchanged.
  const Case cases[] = {
      {"empty", "", ""},
      {"one line", "a", "  a"},
      {"two lines", "a\nb", "  a\n  b"},
      {"trailing line feed", "a\n", "  a\n  "},
      {"only line feeds", "\n\n", "  \n  \n  "},
      {"carriage return copied", "a\r\nb", "  a\r\n  b"},
      {"lone byte FF", "\xFF", "  " + r},
      {"stray continuation byte",
       "a\x80"
       "b",
       "  a" + r + "b"},
      {"truncated sequence, one per byte", "\xE2\x80", "  " + r + r},
      {"truncated before line feed", "\xE2\x80\nx", "  " + r + r + "\n  x"},
      {"overlong encoding", "\xC0\xAF", "  " + r + r},
      {"encoded surrogate", "\xED\xA0\x80", "  " + r + r + r},
      {"valid multibyte kept", "é • \xF0\x9F\x98\x80", "  é • \xF0\x9F\x98\x80"},
      {"valid U+FFFD kept as is", r, "  " + r},
      {"NUL byte copied", std::string("a\0b", 3), std::string("  a\0b", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(indent(c.in), c.want) << c.name;
}

TEST(PrintSession, FullAndMinimalLayouts) {
  session::Session full;
  full.CommitSHA = "0123456789abcdef0123456789abcdef01234567";
  full.Author = "A U Thor <a@example.com>";
  // Offset 19800 seconds is +0530: 1714555800 is 09:30 UTC on 2024-05-01, shown as 15:00 +0530.
  full.Timestamp = timeutil::Time::fromUnix(1714555800, 0, timeutil::Zone{19800, ""});
  full.Agent = "claude-code";
  full.Message = "Add retry";
  full.Prompt = "why\nnow\n";
  full.Reasoning = "because";
  full.TestOutput = "ok";
  full.Feedback = "lgtm";
  // DiffStat is filled but must not appear, since printSession has no line for it.
  full.DiffStat = "not shown";
  full.Started = timeutil::Time::fromUnix(1714550000, 0, timeutil::Zone::utc());
  full.Ended = timeutil::Time::fromUnix(1714551000, 0, timeutil::Zone::utc());
  full.Model = "gpt-5";
  std::ostringstream w;
  printSession(w, full);
  // The prompt's trailing line feed makes indent add a final "  " before the section's own
  // newline.
  EXPECT_EQ(w.str(),
            "commit:    0123456789abcdef0123456789abcdef01234567\n"
            "author:    A U Thor <a@example.com>\n"
            "recorded:  2024-05-01 15:00:00 +0530\n"
            "agent:     claude-code\n"
            "started:   2024-05-01 07:53:20 UTC\n"
            "ended:     2024-05-01 08:10:00 UTC\n"
            "model:     gpt-5\n"
            "message:   Add retry\n"
            "\nprompt:\n  why\n  now\n  \n"
            "\nreasoning:\n  because\n"
            "\ntest output:\n  ok\n"
            "\nfeedback:\n  lgtm\n");

  session::Session minimal;
  std::ostringstream m;
  printSession(m, minimal);
  // An empty prompt indents to nothing, leaving the heading followed by a blank line.
  EXPECT_EQ(m.str(),
            "commit:    \n"
            "author:    \n"
            "message:   \n"
            "\nprompt:\n\n");
}

}  // namespace
}  // namespace vorl::cli
