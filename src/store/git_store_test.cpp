#include "store/git_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/note_cases.hpp"

namespace vorl::store {
namespace {

using gitutil::Lookup;
using testing::TempRepo;

GitStore storeOf(const TempRepo& t, Lookup lookup = Lookup::Batched) {
  auto repo = gitutil::Open(t.root());
  EXPECT_TRUE(repo.has_value());
  return GitStore(repo.value_or(gitutil::Repo{}), lookup);
}

// Every row and the error as text, for comparing two listings.
std::string describe(const Listing& l) {
  std::string out;
  for (const auto& r : l.rows) {
    out += r.SHA + " " + r.ShortSHA + " " + r.Timestamp + " " + r.Author + " " + r.Subject +
           (r.HasNote ? " [note] " : " [none] ") + r.Prompt + "\n";
  }
  if (l.error) out += "error: " + l.error->message() + "\n";
  return out;
}

// The batched lookup gives exactly the rows, prompts and errors of one
// lookup per commit, on every layout and damage a notes tree can have.
class ListingOn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ListingOn, BatchedMatchesPerCommit) {
  TempRepo t;
  testing::noteCases()[GetParam()].build(t);
  const GitStore batched = storeOf(t), perCommit = storeOf(t, Lookup::PerCommit);
  for (const std::int64_t limit : {0, 1, 3, 20}) {
    for (const std::size_t prompt : {std::size_t{0}, std::size_t{121}}) {
      const ListQuery q{.limit = limit, .promptBytes = prompt};
      EXPECT_EQ(describe(batched.list(q)), describe(perCommit.list(q))) << "limit " << limit << " prompt " << prompt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NoteCases, ListingOn, ::testing::ValuesIn(testing::noteCaseIndexes()), testing::noteCaseName);

TEST(Listing, PromptsDamageAndEmptyHistory) {
  TempRepo t;
  for (const Lookup l : {Lookup::Batched, Lookup::PerCommit}) {
    const Listing empty = storeOf(t, l).list({});
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_FALSE(empty.error) << empty.error->message();
  }

  for (const auto& c : testing::noteCases()) {
    if (std::string(c.name) == "notes on some commits") c.build(t);
  }
  std::vector<std::string> prompts;
  for (const auto& r : storeOf(t).list({.promptBytes = 121}).rows) {
    if (r.HasNote) prompts.push_back(r.Prompt);
  }
  // Newest first; the note that is not JSON has no prompt; a long prompt
  // gives its first bytes only.
  EXPECT_EQ(prompts, (std::vector<std::string>{"newest", std::string(119, 'x') + "\xC3\xA9", "", "oldest"}));

  // A note whose object is missing stops the listing after the rows before
  // it, with git's error.
  TempRepo damaged;
  for (const auto& c : testing::noteCases()) {
    if (std::string(c.name) == "a note's object is missing") c.build(damaged);
  }
  const Listing l = storeOf(damaged).list({});
  ASSERT_TRUE(l.error.has_value());
  EXPECT_TRUE(l.error->message().starts_with("git notes show: exit status 128: fatal: ")) << l.error->message();
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[1].SHA, damaged.git({"rev-parse", "HEAD~1"}));
}

TEST(Listing, GitRunsDoNotGrowWithTheListing) {
  for (const int commits : {10, 250}) {
    TempRepo t;
    testing::importHistory(t, commits, [](int i) { return i % 3 == 0 ? testing::sessionJSON("\"p\"") : ""; });
    const GitStore st = storeOf(t);
    testing::GitCounter count(t.base() / "counter");
    for (const std::int64_t limit : {1, 20, 0}) {
      for (const std::size_t prompt : {std::size_t{0}, std::size_t{121}}) {
        count.reset();
        EXPECT_FALSE(st.list({.limit = limit, .promptBytes = prompt}).error);
        // The history, then one read of the notes tree and the listed notes.
        EXPECT_EQ(count.runs(), 2u) << commits << " commits, limit " << limit;
      }
    }
  }
}

// A revision that git would read as an option, or that a NUL byte would
// cut short, never reaches git.
TEST(Revisions, OptionsAndNulBytesAreRefused) {
  TempRepo t;
  t.commit("one");
  const GitStore st = storeOf(t);
  testing::GitCounter count(t.base() / "counter");
  for (const std::string& rev : {std::string("-p"), std::string("--output=x"), std::string("HEAD\0x", 6)}) {
    EXPECT_TRUE(st.resolve(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.read(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.show(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.write(rev, "x").error().is(ErrBadRevision)) << rev;
  }
  EXPECT_EQ(st.resolve("-p").error().message(), "not a revision: \"-p\"");
  EXPECT_EQ(count.runs(), 0u);
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/x"));
}

TEST(Notes, ReadWriteAndAbsence) {
  TempRepo t;
  const std::string sha = t.commit("one");
  const GitStore st = storeOf(t);
  auto none = st.read("HEAD");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  const std::string note = testing::sessionJSON("\"why\"");
  ASSERT_TRUE(st.write(sha, note));
  auto read = st.read(sha.substr(0, 8));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->bytes(), note + "\n");
  auto sessions = (*read)->sessions();
  ASSERT_TRUE(sessions.has_value());
  EXPECT_EQ(sessions->front().Prompt, "why");

  ASSERT_TRUE(st.write(sha, "not json"));
  auto bad = st.read(sha);
  ASSERT_TRUE(bad.has_value() && bad->has_value());
  EXPECT_FALSE((*bad)->sessions().has_value());

  auto unknown = st.read("no-such-name");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().message().starts_with("git notes show: exit status 128: ")) << unknown.error().message();
}

TEST(Settings, RedactionIsOnUnlessSwitchedOff) {
  TempRepo t;
  const GitStore st = storeOf(t);
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"false", false}, {"no", false}, {"true", true}, {"maybe", true}};
  for (const auto& [value, want] : cases) {
    if (value != nullptr) t.git({"config", "vorl.redact", value});
    EXPECT_EQ(st.redacts(), want) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace vorl::store
