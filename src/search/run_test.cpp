/*
 * Runs prepare and run end to end on a FakeStore, whose notes are JSON text attached to fake
 * commits, and checks the order, flags and counts in the Found that comes back. Each case starts a
 * fresh Request with ask, so no earlier filter carries over into the next one.
 */
#include "search/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_store.hpp"

namespace vorl::search {
namespace {

using test::FakeStore;

// Each note holds one session with a fixed message "m" and a fixed author, so only the prompt,
// agent or timestamp can decide a match here.
std::string note(const std::string& prompt, const std::string& agent, const std::string& timestamp) {
  return "{\"version\": 1, \"commit_sha\": \"\", \"message\": \"m\", \"prompt\": \"" + prompt + "\", \"agent\": \"" +
         agent + "\", \"author\": \"Ada <ada@example.com>\", \"timestamp\": \"" + timestamp + "\"}";
}

Request ask(const std::string& text) {
  Request r;
  r.pattern.text = text;
  return r;
}

std::vector<std::string> commitsOf(const Found& f) {
  std::vector<std::string> out;
  for (const Hit& h : f.hits) out.push_back(h.commit);
  return out;
}

// A failed prepare or run fails the test and returns an empty Found, so the checks that follow
// fail on empty results rather than reading an error as a value.
Found searched(const FakeStore& st, const Request& r) {
  auto p = prepare(st, r);
  EXPECT_TRUE(p.has_value()) << p.error().message();
  if (!p) return {};
  auto found = run(st, *p);
  EXPECT_TRUE(found.has_value()) << found.error().message();
  return found.value_or(Found{});
}

TEST(Run, ReadsEveryNoteFiltersAndMarksCommitsOffBranch) {
  FakeStore st;
  const std::string a = st.add("a"), b = st.add("b"), c = st.add("c"), d = st.add("d");
  st.note(a, note("retry the call", "codex", "2024-05-01T10:00:00Z"));
  st.note(b, note("Retry later", "claude-code", "2024-05-03T10:00:00Z"));
  st.note(c, "{not json");
  st.note(d, note("nothing here", "codex", "2024-05-02T10:00:00Z"));
  st.data().offBranch = {a};

  // Only a and b match; "Retry later" shows that the lowercase text matches either case. b is
  // dated two days after a and comes first, and a, listed in offBranch, has onBranch false.
  Found f = searched(st, ask("retry"));
  EXPECT_EQ(commitsOf(f), (std::vector<std::string>{b, a}));
  ASSERT_EQ(f.hits.size(), 2u);
  EXPECT_TRUE(f.hits[0].onBranch);
  EXPECT_FALSE(f.hits[1].onBranch);
  ASSERT_EQ(f.malformed.size(), 1u);
  EXPECT_EQ(f.malformed[0].first, c);

  Request r = ask("retry");
  // The agent filter ignores case, while agents lists both labels in byte order whichever ones the
  // filter kept.
  r.agent = "CODEX";
  f = searched(st, r);
  EXPECT_EQ(commitsOf(f), (std::vector<std::string>{a}));
  EXPECT_EQ(f.agents, (std::vector<std::string>{"claude-code", "codex"}));
  EXPECT_TRUE(f.agentKept);
  // A label that only begins an agent's name keeps no session, so agentKept is false.
  r.agent = "claude";
  EXPECT_FALSE(searched(st, r).agentKept);

  // No text with a filter: every session the filter keeps.
  r = ask("");
  r.agent = "codex";
  // With no text, every session with this agent is a hit: d (May 2) before a (May 1).
  EXPECT_EQ(commitsOf(searched(st, r)), (std::vector<std::string>{d, a}));

  // Dates as the store reads them (here: Unix seconds), both ends included.
  r = ask("retry");
  r.since = "1714557600";  // 2024-05-01T10:00:00Z
  // a lies exactly on since and is kept; b, 172800 seconds later at 1714730400, lies past until.
  r.until = "1714600000";
  EXPECT_EQ(commitsOf(searched(st, r)), (std::vector<std::string>{a}));

  // A range or a path limits the notes read.
  st.data().commitsOf["main~1.. -- "] = {b, d};
  st.data().commitsOf[" -- src"] = {a};
  r = ask("retry");
  r.range = "main~1..";
  EXPECT_EQ(commitsOf(searched(st, r)), (std::vector<std::string>{b}));
  r = ask("retry");
  r.path = "src";
  EXPECT_EQ(commitsOf(searched(st, r)), (std::vector<std::string>{a}));

  // The limit keeps the newest and counts the rest.
  r = ask("e");
  // Each prompt of the three readable notes holds an "e", so matched is 3 while the limit of 1
  // keeps only b, the newest.
  r.limit = 1;
  f = searched(st, r);
  EXPECT_EQ(commitsOf(f), (std::vector<std::string>{b}));
  EXPECT_EQ(f.matched, 3u);
}

// Each case must fail the same way in prepare and in prepareParts. "2 weeks" passes checkDate and
// fails only when the fake store reads it; "soon" and "2023-13-45" fail checkDate itself.
TEST(Run, BadRequestsAndFailures) {
  FakeStore st;
  // The failure, and the member of the request it is about.
  const struct {
    Request r;
    std::string want;
    Part part;
  } bad[] = {
      {[] {
         Request r = ask("(a");
         r.pattern.regex = true;
         return r;
       }(),
       "invalid regular expression: missing ): (a", Part::Pattern},
      {ask(""), "empty search text", Part::Pattern},
      {[] {
         Request r = ask("x");
         r.fields = "prompt,nope";
         return r;
       }(),
       "unknown field \"nope\" (fields: prompt, reasoning, test_output, feedback, message, agent, text)", Part::Fields},
      {[] {
         Request r = ask("x");
         r.since = "soon";
         return r;
       }(),
       "not a date: \"soon\"", Part::Since},
      {[] {
         Request r = ask("x");
         r.since = "2 weeks";
         return r;
       }(),
       "fake: cannot read the date 2 weeks", Part::Since},
      {[] {
         Request r = ask("x");
         r.until = "2023-13-45";
         return r;
       }(),
       "not a date: \"2023-13-45\"", Part::Until},
  };
  for (const auto& c : bad) {
    auto p = prepare(st, c.r);
    ASSERT_FALSE(p.has_value()) << c.want;
    EXPECT_EQ(p.error().message(), c.want);
    auto parts = prepareParts(st, c.r);
    ASSERT_FALSE(parts.has_value()) << c.want;
    EXPECT_EQ(parts.error().part, c.part) << c.want;
  }

  const std::string a = st.add("a");
  st.note(a, note("x", "codex", "2024-05-01T10:00:00Z"));
  // With failEachNote set, prepare still succeeds, so the failure shows only from run, carrying
  // the store's message unchanged.
  st.data().failEachNote = "fake: git died";
  auto p = prepare(st, ask("x"));
  ASSERT_TRUE(p.has_value());
  auto found = run(st, *p);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "fake: git died");
}

}  // namespace
}  // namespace vorl::search
