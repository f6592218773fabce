/*
 * Checks both outputs of `vorl why` against one sample of three commits: one with two sessions, a
 * boundary commit, and one whose note failed to decode. The text test compares the whole output
 * byte for byte; the JSON test matches the first object exactly, then parses every line and finds
 * the other two objects by substring.
 */
#include "search/why.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vorl::search {
namespace {

using timeutil::Time;
using timeutil::Zone;

std::vector<WhyCommit> sample() {
  WhyCommit a;
  a.blame.commit = "3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345";
  a.blame.author = "Ada Lovelace";
  a.blame.authorMail = "<ada@example.com>";
  a.blame.authorTime = 1765920005;
  a.blame.authorZone = 3600;
  a.blame.summary = "Add retry";
  a.blame.lines = {{10, 12}, {40, 40}};
  session::Session s1;
  s1.Agent = "claude-code";
  // Stored in UTC, so the text shows 21:20:05 UTC while the heading, taken with the author's
  // +01:00 offset, reads 22:20:05 in JSON.
  s1.Timestamp = Time::fromUnix(1765920005, 0, Zone::utc());
  // Four lines with an invalid byte in the third: the text shows three lines, that byte as U+FFFD,
  // and a last line holding only the ellipsis; JSON keeps all four lines.
  s1.Prompt = "Retry failed requests\nwhen the server answers 503\n\xff bad byte\nand a fourth line";
  session::Session s2;
  // One character past kPromptLineChars, so the text cuts it at 100 and adds the ellipsis, while
  // JSON keeps all 101.
  s2.Prompt = std::string(101, 'p');
  a.note.sessions = {s1, s2};

  WhyCommit b;
  b.blame.commit = "9d8c7b6a5f4e3d2c1b0a99887766554433221100";
  b.blame.author = "Bob";
  b.blame.summary = "Initial import";
  b.blame.boundary = true;
  b.blame.lines = {{7, 7}};

  // A copy of b sharing its heading; with boundary off the text reaches the note check and prints
  // the error.
  WhyCommit c = b;
  c.blame.boundary = false;
  c.blame.lines = {{1, 6}};
  c.note.error = "session: cannot decode number into field \"prompt\" (want string)";
  return {a, b, c};
}

TEST(WhyText, CommitsWithTheirLinesAndSessions) {
  std::ostringstream out;
  const auto commits = sample();
  writeWhyText(out, commits);
  EXPECT_EQ(out.str(),
            "3f2a9c1b7d4e  2025-12-16  Ada Lovelace  Add retry\n"
            "  lines 10-12, 40\n"
            "  session 1 of 2: claude-code, 2025-12-16 21:20:05 UTC\n"
            "    Retry failed requests\n"
            "    when the server answers 503\n"
            "    \xef\xbf\xbd bad byte\n"
            "    \xe2\x80\xa6\n"
            "  session 2 of 2: -\n"
            "    " +
                std::string(100, 'p') +
                "\xe2\x80\xa6\n"
                "  vorl show 3f2a9c1b7d4e\n"
                "\n"
                "9d8c7b6a5f4e  1970-01-01  Bob  Initial import\n"
                "  line 7\n"
                "  boundary: the history at hand ends at this commit (a shallow clone); these lines are older, "
                "and no session is given as their reason\n"
                "\n"
                "9d8c7b6a5f4e  1970-01-01  Bob  Initial import\n"
                "  lines 1-6\n"
                "  malformed session note: session: cannot decode number into field \"prompt\" (want string)\n");
}

TEST(WhyJson, OneObjectPerCommit) {
  std::string out;
  for (const WhyCommit& c : sample()) appendWhyJson(out, c);
  const std::string a =
      "{\"commit\":\"3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345\",\"author\":\"Ada Lovelace\","
      "\"author_mail\":\"\\u003cada@example.com\\u003e\",\"date\":\"2025-12-16T22:20:05+01:00\","
      "\"summary\":\"Add retry\",\"boundary\":false,\"lines\":[[10,12],[40,40]],\"sessions\":["
      "{\"index\":0,\"agent\":\"claude-code\",\"timestamp\":\"2025-12-16T21:20:05Z\",\"author\":\"\","
      "\"prompt\":\"Retry failed requests\\nwhen the server answers 503\\n\\ufffd bad byte\\nand a fourth line\"},"
      "{\"index\":1,\"agent\":\"\",\"timestamp\":null,\"author\":\"\",\"prompt\":\"" +
      std::string(101, 'p') + "\"}],\"error\":null}\n";
  // Checked first so the substr below compares the whole expected prefix, not a shorter output.
  ASSERT_GE(out.size(), a.size());
  EXPECT_EQ(out.substr(0, a.size()), a);
  std::string_view rest = out;
  int lines = 0;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    auto v = json::parse(rest.substr(0, nl));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->kind, json::Kind::Object);
    // Every JSON line ends in a line feed, so nl is always found and the loop stops once rest is
    // empty.
    rest.remove_prefix(nl + 1);
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_NE(out.find("\"boundary\":true,\"lines\":[[7,7]],\"sessions\":[],\"error\":null}\n"), std::string::npos);
  EXPECT_NE(out.find("\"error\":\"session: cannot decode number into field \\\"prompt\\\" (want string)\"}\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vorl::search
