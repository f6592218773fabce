/*
 * Checks both output shapes against exact expected strings built from two sample hits. The first
 * hit has every heading part, a match that crosses a line feed, and optional times. The second is
 * the second of two sessions, lies on no branch, has no timestamp or agent, and has a subject that
 * needs JSON escaping. The marked-text test uses a raw writer that wraps each mark in braces, so
 * the expected text shows exactly where marks open and close.
 */
#include "search/format.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vorl::search {
namespace {

using timeutil::Time;
using timeutil::Zone;

// This hit keeps the default index, sessions count and on-branch flag. Its test output match
// crosses a line feed, and its ended time carries half a second, which JSON shows as fractional
// seconds.
std::vector<Hit> sampleHits() {
  Hit a;
  a.commit = "3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345";
  a.timestamp = Time::fromUnix(1765920005, 0, Zone{3600, ""});  // 2025-12-16 22:20:05 +0100
  a.agent = "claude-code";
  a.started = Time::fromUnix(1765900000, 0, Zone::utc());
  a.ended = Time::fromUnix(1765900600, 500'000'000, Zone::utc());
  a.model = "claude-opus-4";
  a.author = "Ada <ada@example.com>";
  a.subject = "Add retry";
  a.fields = {
      {Field::Prompt, {{4, 9}, {20, 25}}, {"the ", "retry", " loop"}},
      {Field::TestOutput, {{0, 12}}, {"", "first\nsecond", " line"}},
  };
  // Timestamp, agent, author, model and the optional times are left unset. This exercises the dash
  // placeholders in text and the null or omitted keys in JSON.
  Hit b;
  b.commit = "9d8c7b6a5f4e3d2c1b0a99887766554433221100";
  b.index = 1;
  b.sessions = 2;
  b.onBranch = false;
  b.subject = "Squashed <work> & \"more\"";
  b.fields = {{Field::Agent, {{0, 5}}, {"", "codex", ""}}};
  return {a, b};
}

TEST(WriteText, BlocksWithHeadingAndContext) {
  std::ostringstream out;
  const auto hits = sampleHits();
  writeText(out, hits, Marker{});
  // With Marker{} the match is written plain. The continuation line is indented 15 spaces, under
  // where the test output context began.
  EXPECT_EQ(out.str(),
            "3f2a9c1b7d4e  2025-12-16  claude-code  Add retry\n"
            "  prompt: the retry loop\n"
            "  test output: first\n"
            "               second line\n"
            "\n"
            "9d8c7b6a5f4e  -  -  (session 2 of 2, not on a branch)  Squashed <work> & \"more\"\n"
            "  agent: codex\n");
}

// Puts the marker bytes in braces, so each raw write stands apart from the ordinary text in the
// expected string.
void brackets(std::ostream& out, std::string_view bytes) { out << '{' << bytes << '}'; }

TEST(WriteText, MarksCloseAtLineEndsAndSkipTheIndentation) {
  std::ostringstream out;
  const auto hits = sampleHits();
  // Only the first hit is written, so the output has no block separator.
  writeText(out, std::span(hits).first(1), Marker{"<", ">", &brackets});
  EXPECT_EQ(out.str(),
            "3f2a9c1b7d4e  2025-12-16  claude-code  Add retry\n"
            "  prompt: the {<}retry{>} loop\n"
            "  test output: {<}first{>}\n"
            "               {<}second{>} line\n");
}

TEST(AppendJson, OneObjectALine) {
  std::string out;
  // Both hits are appended to one string, so each call must add exactly one line with its line
  // feed.
  for (const Hit& h : sampleHits()) appendJson(out, h);
  EXPECT_EQ(
      out,
      "{\"commit\":\"3f2a9c1b7d4e5a60718293a4b5c6d7e8f9012345\",\"index\":0,\"sessions\":1,"
      "\"timestamp\":\"2025-12-16T22:20:05+01:00\",\"started\":\"2025-12-16T15:46:40Z\","
      "\"ended\":\"2025-12-16T15:56:40.5Z\",\"model\":\"claude-opus-4\",\"agent\":\"claude-code\","
      "\"author\":\"Ada \\u003cada@example.com\\u003e\",\"subject\":\"Add retry\",\"on_branch\":true,"
      "\"fields\":[\"prompt\",\"test_output\"],\"matches\":{\"prompt\":[[4,9],[20,25]],\"test_output\":[[0,12]]}}\n"
      "{\"commit\":\"9d8c7b6a5f4e3d2c1b0a99887766554433221100\",\"index\":1,\"sessions\":2,"
      "\"timestamp\":null,\"agent\":\"\",\"author\":\"\","
      "\"subject\":\"Squashed \\u003cwork\\u003e \\u0026 \\\"more\\\"\",\"on_branch\":false,"
      "\"fields\":[\"agent\"],\"matches\":{\"agent\":[[0,5]]}}\n");
  // Every line is one JSON object.
  std::string_view rest = out;
  // Each line is parsed up to its line feed. Every appended line ends in one, so removing the
  // prefix ends the loop exactly at the string's end.
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    auto v = json::parse(rest.substr(0, nl));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->kind, json::Kind::Object);
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace
}  // namespace vorl::search
