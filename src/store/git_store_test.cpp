/*
 * Tests GitStore against real temporary git repositories built per test, mostly through the shared
 * note cases of support/note_cases. Each test opens a store with storeOf and checks the answers of
 * the Store interface: listings, note reads and writes, eachNote, offBranch, date and blame. Two
 * parameterized suites run every note case so that answers which must agree are compared: the
 * batched lookup with the per-commit one, a noted-only listing with the noted rows of the whole
 * history, and eachNote with reading each commit. Run counts from GitCounter check that listings
 * take a fixed number of git runs and that refused revisions take none.
 */
#include "store/git_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "support/note_cases.hpp"

namespace vorl::store {
namespace {

using gitutil::Lookup;
using testing::TempRepo;

// A failed open is recorded by EXPECT_TRUE rather than aborting. The store is still built on a
// default Repo, so the test goes on and fails on its own checks.
GitStore storeOf(const TempRepo& t, Lookup lookup = Lookup::Batched) {
  auto repo = gitutil::Open(t.root());
  EXPECT_TRUE(repo.has_value());
  return GitStore(repo.value_or(gitutil::Repo{}), lookup);
}

// Every row and the error as text, for comparing two listings.
std::string describe(const Listing& l) {
  // Flattens a listing to one line per row, with the error last. EXPECT_EQ then shows a readable
  // difference, and two listings compare equal only when their rows, order, note flags, prompts
  // and error message all match.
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
  // A limit of 0 lists the whole history. A promptBytes of 0 reads no note, so both paths are
  // covered: note presence only, and prompts read from note bodies.
  for (const std::int64_t limit : {0, 1, 3, 20}) {
    for (const std::size_t prompt : {std::size_t{0}, std::size_t{121}}) {
      const ListQuery q{.limit = limit, .promptBytes = prompt};
      EXPECT_EQ(describe(batched.list(q)), describe(perCommit.list(q))) << "limit " << limit << " prompt " << prompt;
    }
  }
}

// A listing of the commits with notes, walking back until it has found
// enough, gives the noted rows of a listing of the whole history, with the
// same prompts, and fails where that listing fails before it has enough.
TEST_P(ListingOn, NotedOnlyIsTheNotedRowsOfTheWholeHistory) {
  TempRepo t;
  testing::noteCases()[GetParam()].build(t);
  const GitStore st = storeOf(t);
  for (const std::size_t prompt : {std::size_t{0}, std::size_t{121}}) {
    // The whole history with no limit, cut down to its noted rows, is what every noted-only
    // listing must begin with.
    Listing whole = st.list({.limit = 0, .promptBytes = prompt});
    std::erase_if(whole.rows, [](const Row& r) { return !r.HasNote; });
    for (const std::int64_t limit : {1, 2, 20}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + " prompt " + std::to_string(prompt));
      const Listing noted = st.list({.limit = limit, .promptBytes = prompt, .notedOnly = true});
      Listing want;
      // Takes at most `limit` rows. For example, with 4 noted rows, a limit of 20 takes all 4 and
      // a limit of 2 takes the first 2.
      want.rows.assign(whole.rows.begin(),
                       whole.rows.begin() + std::min<std::ptrdiff_t>(limit, std::ssize(whole.rows)));
      // The noted-only walk reaches the whole listing's failure only when fewer noted rows than
      // `limit` come before it. Only the error's presence is required; its message is copied from
      // `noted`, so describe then compares the rows alone.
      if (whole.error && std::ssize(whole.rows) < limit) {
        ASSERT_TRUE(noted.error.has_value());
        want.error = noted.error;
      }
      EXPECT_EQ(describe(noted), describe(want));
    }
  }
}

// One instance per note case, named by noteCaseName.
INSTANTIATE_TEST_SUITE_P(NoteCases, ListingOn, ::testing::ValuesIn(testing::noteCaseIndexes()), testing::noteCaseName);

TEST(Listing, PromptsDamageAndEmptyHistory) {
  TempRepo t;
  for (const Lookup l : {Lookup::Batched, Lookup::PerCommit}) {
    // A repository with no commits yet is an empty history, not an error, for both lookups.
    const Listing empty = storeOf(t, l).list({});
    EXPECT_TRUE(empty.rows.empty());
    // The streamed message is evaluated only when the expectation fails, that is, only when an
    // error is present to dereference.
    EXPECT_FALSE(empty.error) << empty.error->message();
  }

  for (const auto& c : testing::noteCases()) {
    // Builds the named case into the same repository used for the empty check above.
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
  // The listing keeps the rows before the commit whose note object is missing. Newest first, these
  // are two rows, the second being HEAD~1.
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[1].SHA, damaged.git({"rev-parse", "HEAD~1"}));
}

TEST(Listing, GitRunsDoNotGrowWithTheListing) {
  for (const int commits : {10, 250}) {
    TempRepo t;
    // Every third commit gets a session note, and the others get the empty text.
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

// Walking back for commits with notes takes a fixed number of git runs
// however long the stretch without notes: the newest commits first, and
// when they are not enough, the list of notes, the walk and the notes read.
TEST(Listing, WalkingBackTakesAFixedNumberOfGitRuns) {
  TempRepo t;
  const auto shas =
      testing::importHistory(t, 300, [](int i) { return i % 100 == 0 ? testing::sessionJSON("\"p\"") : ""; });
  const GitStore st = storeOf(t);
  testing::GitCounter count(t.base() / "counter");
  const Listing l = st.list({.limit = 3, .promptBytes = 121, .notedOnly = true});
  EXPECT_FALSE(l.error);
  ASSERT_EQ(l.rows.size(), 3u);
  EXPECT_EQ(l.rows[0].SHA, shas[0]);  // change 300
  EXPECT_EQ(l.rows[2].SHA, shas[200]);
  EXPECT_EQ(l.rows[2].Prompt, "p");
  // The five runs described above the test, whatever the gap between noted commits.
  EXPECT_EQ(count.runs(), 5u);

  // A range and paths as git log reads them; a range that names nothing in
  // the user's words.
  count.reset();
  // History starting at shas[1] skips the newest note. Only shas[100] and shas[200] remain, so two
  // rows come back though five were asked for.
  const Listing ranged = st.list({.limit = 5, .revision = shas[1], .notedOnly = true});
  ASSERT_EQ(ranged.rows.size(), 2u);
  EXPECT_EQ(ranged.rows[0].SHA, shas[100]);
  // A pathspec no commit touched gives an empty listing, not an error.
  EXPECT_EQ(st.list({.limit = 5, .paths = {"nope.txt"}, .notedOnly = true}).rows.size(), 0u);
  const Listing bad = st.list({.limit = 5, .revision = "main..nosuch", .notedOnly = true});
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->message(), "no such range 'main..nosuch'");
}

// A revision that git would read as an option, or that a NUL byte would
// cut short, never reaches git.
TEST(Revisions, OptionsAndNulBytesAreRefused) {
  TempRepo t;
  t.commit("one");
  const GitStore st = storeOf(t);
  testing::GitCounter count(t.base() / "counter");
  // Two option-like names and one name of 6 bytes whose fourth byte is NUL, which a C string would
  // cut to "HEAD".
  for (const std::string& rev : {std::string("-p"), std::string("--output=x"), std::string("HEAD\0x", 6)}) {
    EXPECT_TRUE(st.resolve(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.read(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.show(rev).error().is(ErrBadRevision)) << rev;
    EXPECT_TRUE(st.write(rev, "x").error().is(ErrBadRevision)) << rev;
  }
  EXPECT_EQ(st.resolve("-p").error().message(), "not a revision: \"-p\"");
  // No git run at all: each refusal happens before git is started.
  EXPECT_EQ(count.runs(), 0u);
  // "--output=x" would make git write a file named x if it were passed through, so the file's
  // absence is a second check.
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/x"));
}

TEST(Notes, ReadWriteAndAbsence) {
  TempRepo t;
  const std::string sha = t.commit("one");
  const GitStore st = storeOf(t);
  auto none = st.read("HEAD");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  // A commit without a note is a successful read whose value is nullopt, not an error.
  EXPECT_FALSE(none->has_value());

  const std::string note = testing::sessionJSON("\"why\"");
  ASSERT_TRUE(st.write(sha, note));
  // An abbreviated 8-character name resolves to the same commit the note was written on.
  auto read = st.read(sha.substr(0, 8));
  ASSERT_TRUE(read.has_value() && read->has_value());
  // Read back with the line feed that git appends when printing.
  EXPECT_EQ((*read)->bytes(), note + "\n");
  auto sessions = (*read)->sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front().Prompt, "why");

  // A plain note is text, not a broken one.
  ASSERT_TRUE(st.write(sha, "not json"));
  auto plain = st.read(sha);
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  // A note that is not JSON reads as text with no sessions.
  EXPECT_TRUE((*plain)->sessions().empty());
  EXPECT_EQ((*plain)->content().text(), "not json");

  auto unknown = st.read("no-such-name");
  ASSERT_FALSE(unknown.has_value());
  // An unresolvable name fails with git's own error, unlike findCommit's wording.
  EXPECT_TRUE(unknown.error().message().starts_with("git notes show: exit status 128: ")) << unknown.error().message();
}

TEST(Settings, RedactionIsOnUnlessSwitchedOff) {
  TempRepo t;
  const GitStore st = storeOf(t);
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"false", false}, {"no", false}, {"true", true}, {"maybe", true}};
  // Cases run in order on the same repository, each setting overwriting the last. Unset means on,
  // "false" and "no" mean off, and any other value, even "maybe", means on.
  for (const auto& [value, want] : cases) {
    if (value != nullptr) t.git({"config", "vorl.redact", value});
    EXPECT_EQ(st.redacts(), want) << (value ? value : "(unset)");
  }
}

// eachNote hands over, in one pass, exactly the notes that reading each
// commit gives, on every layout and damage a notes tree can have; where it
// fails, reading some commit's note fails too.
class EachNoteOn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EachNoteOn, GivesWhatReadGives) {
  TempRepo t;
  testing::noteCases()[GetParam()].build(t);
  const GitStore st = storeOf(t);
  std::map<std::string, std::string> seen;
  const Status walked = st.eachNote({}, [&](const std::string& object, const Note& note) {
    // Each object may be handed over only once in the pass.
    EXPECT_FALSE(seen.contains(object)) << object;
    seen[object] = note.bytes();
  });
  // Every commit reachable from any ref, one full name per line.
  const std::string history = t.gitRan({"rev-list", "--all"}).out;
  bool readFailed = false;
  for (std::size_t pos = 0; pos < history.size();) {
    const std::size_t nl = history.find('\n', pos);
    const std::string sha = history.substr(pos, nl - pos);
    // The trailing line feed of git's output makes the last step land exactly on the string's end,
    // which ends the loop.
    pos = nl + 1;
    auto note = st.read(sha);
    if (!note) {
      readFailed = true;
      continue;
    }
    // After a failed walk, only whether some read also failed is checked, since the walk stopped
    // partway.
    if (!walked) continue;
    if (*note) {
      EXPECT_EQ(seen[sha], (*note)->bytes()) << sha;
    } else {
      EXPECT_FALSE(seen.contains(sha)) << sha;
    }
  }
  // A failed walk must match at least one commit whose own read fails.
  if (!walked) {
    EXPECT_TRUE(readFailed) << walked.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(NoteCases, EachNoteOn, ::testing::ValuesIn(testing::noteCaseIndexes()), testing::noteCaseName);

TEST(EachNote, FiltersByObjectRangeAndPath) {
  TempRepo t;
  // Commits a and c touch src, and b touches doc, so path filters split them.
  const std::string a = t.commit("a", "src/a.txt"), b = t.commit("b", "doc/b.txt"), c = t.commit("c", "src/c.txt");
  for (const auto& sha : {a, b, c}) testing::putNote(t, sha, testing::sessionJSON("\"" + sha + "\""));
  const GitStore st = storeOf(t);
  auto noted = [&](const NoteFilter& f) {
    std::vector<std::string> out;
    const Status s = st.eachNote(f, [&](const std::string& object, const Note&) { out.push_back(object); });
    EXPECT_TRUE(s.has_value()) << s.error().message();
    // Sorted because eachNote promises no order.
    std::sort(out.begin(), out.end());
    return out;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(noted({}), sorted({a, b, c}));
  // A well-formed name with no note simply matches nothing.
  EXPECT_EQ(noted({.objects = {b, "0123456789012345678901234567890123456789"}}), sorted({b}));
  EXPECT_EQ(noted({.range = "HEAD~2..HEAD"}), sorted({b, c}));
  // A single revision means everything reachable from it: HEAD~1 and its parent, a and b.
  EXPECT_EQ(noted({.range = "HEAD~1"}), sorted({a, b}));
  EXPECT_EQ(noted({.paths = {"src"}}), sorted({a, c}));
  EXPECT_EQ(noted({.range = "HEAD~2..", .paths = {"src"}}), sorted({c}));
  // The object limit and the path limit both apply, so a, which touches src only, is excluded by
  // "doc".
  EXPECT_EQ(noted({.objects = {a}, .paths = {"doc"}}), std::vector<std::string>{});

  // An option-like range is refused as a bad revision, as revisions are.
  const Status bad = st.eachNote({.range = "--output=x"}, [](const std::string&, const Note&) {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(ErrBadRevision));
  const Status unknown = st.eachNote({.range = "nosuch..HEAD"}, [](const std::string&, const Note&) {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "no such range 'nosuch..HEAD'");
}

TEST(OffBranch, CommitsNothingReachesAndObjectsGone) {
  TempRepo t;
  const std::string base = t.commit("base");
  t.git({"checkout", "-q", "-b", "topic"});
  const std::string kept = t.commit("kept");
  t.git({"tag", "v1"});
  const std::string tagged = kept;
  t.git({"checkout", "-q", "-b", "gone"});
  const std::string gone1 = t.commit("gone 1"), gone2 = t.commit("gone 2");
  t.git({"checkout", "-q", "main"});
  // Deleting both branches leaves kept reachable only through tag v1, and gone1 and gone2
  // reachable from nothing.
  t.git({"branch", "-q", "-D", "gone", "topic"});
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  const std::string blob = t.git({"rev-parse", "HEAD:f.txt"});
  auto off = storeOf(t).offBranch({base, tagged, gone1, gone2, missing, blob});
  ASSERT_TRUE(off.has_value()) << off.error().message();
  // Output keeps input order. The unknown name and the blob are listed alongside the unreachable
  // commits, while base (on main) and the tagged commit are not.
  EXPECT_EQ(*off, (std::vector<std::string>{gone1, gone2, missing, blob}));
  auto none = storeOf(t).offBranch({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(Date, AsGitReadsIt) {
  TempRepo t;
  const GitStore st = storeOf(t);
  auto d = st.date("2024-05-01 10:00:00 +0000");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  // 2024-05-01 00:00 UTC is 1714521600; adding 10 hours (36000 s) gives 1714557600.
  EXPECT_EQ(*d, 1714557600);
  auto at = st.date("@1700000000");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, 1700000000);
  auto relative = st.date("2 weeks ago");
  ASSERT_TRUE(relative.has_value());
  // A relative date is compared with now minus 14 days (14 × 86400 s), allowing 120 seconds of
  // drift.
  EXPECT_NEAR(static_cast<double>(*relative), static_cast<double>(std::time(nullptr) - 14 * 86400), 120.0);
}

TEST(Blame, LinesAndClearErrors) {
  TempRepo t;
  t.commitFile("f.txt", "one\ntwo\nthree", "first");
  const std::string second = t.commitFile("f.txt", "one\nTWO\nthree", "second");
  t.commitFile("bin.dat", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "binary");
  t.commitFile("dir/x.txt", "x\n", "dir");
  const GitStore st = storeOf(t);

  auto all = st.blame({"HEAD", "f.txt", 0, 0});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  // Porcelain output prefixes each content line with a tab, so three tabs mean three blamed lines.
  EXPECT_EQ(std::count(all->begin(), all->end(), '\t'), 3);
  auto one = st.blame({"HEAD", "f.txt", 2, 2});
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_TRUE(one->starts_with(second + " 2 2 1\n")) << *one;
  EXPECT_EQ(std::count(one->begin(), one->end(), '\t'), 1);

  const struct {
    BlameRequest r;
    std::string want;
  } errors[] = {
      {{"HEAD", "f.txt", 3, 4}, "line 4 is past the end of f.txt (3 lines)"},
      {{"HEAD", "f.txt", 9, 9}, "line 9 is past the end of f.txt (3 lines)"},
      {{"HEAD", "g.txt", 2, 3}, "line 2 is past the end of g.txt (1 line)"},
      {{"HEAD", "nope.txt", 0, 0}, "no file nope.txt in HEAD"},
      {{"HEAD", "dir", 0, 0}, "dir is a directory in HEAD"},
      {{"HEAD", "bin.dat", 1, 1}, "bin.dat is a binary file"},
      {{"HEAD~3", "bin.dat", 0, 0}, "no file bin.dat in HEAD~3"},
      {{"nosuch", "f.txt", 0, 0}, "no commit named 'nosuch'"},
      // No revision: the file in the working tree.
      {{"", "nope.txt", 0, 0}, "no file nope.txt"},
      {{"", "dir", 0, 0}, "dir is a directory"},
      {{"", "f.txt", 5, 5}, "line 5 is past the end of f.txt (4 lines)"},
      {{"", "new.txt", 0, 0}, "cannot blame new.txt: no such path 'new.txt' in HEAD"},
  };
  // Committed after the table is written but before it is checked, so g.txt holds one line when
  // the errors are looked up.
  t.commitFile("g.txt", "one line\n", "third");
  t.write("f.txt", "new first\none\nTWO\nthree");
  t.write("new.txt", "new\n");
  // The working tree's lines: the one added on top is not committed yet.
  auto working = st.blame({"", "f.txt", 1, 2});
  ASSERT_TRUE(working.has_value()) << working.error().message();
  EXPECT_TRUE(working->starts_with(std::string(40, '0') + " 1 1 1\n")) << *working;
  EXPECT_NE(working->find("\n" + st.resolve("HEAD~4").value_or("?") + " 1 2 1\n"), std::string::npos) << *working;
  for (const auto& c : errors) {
    auto r = st.blame(c.r);
    ASSERT_FALSE(r.has_value()) << c.r.revision << ":" << c.r.path;
    EXPECT_EQ(r.error().message(), c.want);
  }
  auto badRev = st.blame({"--output=x", "f.txt", 0, 0});
  ASSERT_FALSE(badRev.has_value());
  EXPECT_TRUE(badRev.error().is(ErrBadRevision));
}

}  // namespace
}  // namespace vorl::store
