/*
 * Checks both forms of a session, that the schema parses, and where clip cuts. sample gives a
 * multi-line prompt ending in the invalid byte 0xFF and leaves reasoning, feedback and test output
 * empty.
 */
#include "mcp/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vorl::mcp {
namespace {

session::Session sample() {
  session::Session s;
  s.Version = 1;
  s.CommitSHA = "3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345";
  s.Message = "Add retry";
  s.Prompt = "Retry failed\nrequests \xFF";
  s.Agent = "claude-code";
  s.Author = "Ada <ada@example.com>";
  s.Timestamp = *timeutil::Time::parseRfc3339("2026-12-16T22:40:05Z");
  return s;
}

TEST(Render, SessionAsJsonWithEveryKeyAndValidText) {
  json::Builder b;
  writeSession(b, sample());
  EXPECT_EQ(b.text(), R"({"commit_sha":"3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345","message":"Add retry",)"
                      R"("prompt":"Retry failed\nrequests \ufffd","reasoning":"","test_output":"","feedback":"",)"
                      R"("agent":"claude-code","author":"Ada \u003cada@example.com\u003e",)"
                      R"("timestamp":"2026-12-16T22:40:05Z","diff_stat":""})");
  ASSERT_TRUE(json::parse(sessionSchema()));
}

TEST(Render, SessionsInAReadingLayout) {
  std::string one;
  const std::vector<session::Session> single = {sample()};
  appendSessions(one, single);
  // A single session has no "session N of M" header. The time is shown as date, time and UTC, and
  // the empty sections are left out.
  EXPECT_EQ(one,
            "commit:    3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345\n"
            "author:    Ada <ada@example.com>\n"
            "recorded:  2026-12-16 22:40:05 UTC\n"
            "agent:     claude-code\n"
            "message:   Add retry\n"
            "\n"
            "prompt:\n"
            "  Retry failed\n"
            "  requests \xEF\xBF\xBD\n");

  // The second session adds reasoning and drops its agent, so its text ends with the reasoning
  // section.
  session::Session second = sample();
  second.Reasoning = "because";
  second.Agent.clear();
  std::string two;
  const std::vector<session::Session> pair = {sample(), second};
  appendSessions(two, pair);
  EXPECT_TRUE(two.starts_with("session 1 of 2\ncommit:")) << two;
  EXPECT_NE(two.find("\nsession 2 of 2\ncommit:"), std::string::npos) << two;
  EXPECT_TRUE(two.ends_with("\nreasoning:\n  because\n")) << two;
}

TEST(Render, ClipCutsAtALineEndElseACharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string kept;
    bool truncated;
  };
  // A line feed in range decides the cut before a byte cut does. A cut inside the three-byte
  // character backs off to before it. Six stray continuation bytes at max 4 back off three steps
  // to one byte.
  const std::vector<Case> cases = {
      {"abc", 3, "abc", false},
      {"", 0, "", false},
      {"ab\ncd\nef", 7, "ab\ncd\n", true},
      {"ab\ncd\nef", 6, "ab\ncd\n", true},
      {"ab\ncd\nef", 5, "ab\n", true},
      {"abcdef", 4, "abcd", true},
      {"a\xE2\x82\xAC"
       "b",
       2, "a", true},  // never half a character
      {"a\xE2\x82\xAC"
       "b",
       3, "a", true},
      {"a\xE2\x82\xAC"
       "b",
       4, "a\xE2\x82\xAC", true},
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80", true},  // stray continuation bytes: a bounded step back
  };
  for (const Case& c : cases) {
    const Clip got = clip(c.in, c.max);
    EXPECT_EQ(got.kept, c.kept) << ::testing::PrintToString(c.in) << " " << c.max;
    EXPECT_EQ(got.truncated, c.truncated) << ::testing::PrintToString(c.in) << " " << c.max;
  }
}

}  // namespace
}  // namespace vorl::mcp
