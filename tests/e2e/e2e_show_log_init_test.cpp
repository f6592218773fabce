// vorl show, log and init against real git: the reading layout and its
// fallbacks, the history listing with its markers and limits, and a
// repository set up so that notes follow amend, rebase and fetch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "harness.hpp"

namespace vorl::e2e {
namespace {

using Args = std::vector<std::string>;

// The notes ref that putNote writes to and that `git notes list` reads below. vorl is never given
// it here, so every show and log check depends on vorl reading this same ref when no ref is
// passed.
const std::string kRef = "--ref=refs/notes/sessions";
// The whole message vorl log prints when nothing is listed. It is compared byte for byte, so any
// change to its wording has to be made here too.
const std::string kNoSessions = "no sessions recorded (use --all to list commits without sessions)\n";
// Prefix of a listing line for a commit that carries a note. Lines without a note start with two
// spaces instead (see `line` in MarkersLimitsAndAll), and `shown` finds listed commits by
// searching for this prefix.
const std::string kBullet = "\xE2\x80\xA2 ";

// rfind starting at position 0 can only match at index 0, so this is a prefix test that never
// scans further. An empty prefix gives true.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Stores `content` as the session note of `rev`, written by hand.
void putNote(const TempRepo& repo, const std::string& rev, const std::string& content) {
  // -f replaces any note already on rev, so a table can rewrite HEAD's note case after case. -F -
  // takes the note body from the input handed to git.
  const Ran r = repo.gitRan({"notes", kRef, "add", "-f", "-F", "-", rev}, {.input = content});
  // An ASSERT inside a void helper returns only from putNote. The failure is recorded, but the
  // calling test carries on.
  ASSERT_EQ(r.code, 0) << r.err;
}

// extra is spliced in just before the closing brace, so it must begin with a comma, e.g. ",
// \"timestamp\": \"...\"". sha is inserted unescaped into a JSON string.
std::string noteJSON(const std::string& sha, const std::string& extra) {
  return "{\"version\": 1, \"commit_sha\": \"" + sha + "\", \"message\": \"msg\", \"prompt\": \"why\", " +
         "\"author\": \"A <a@x>\"" + extra + "}";
}

// The reading layout of a note made by noteJSON without extras.
std::string plainLayout(const std::string& sha, const std::string& recorded = "") {
  // recorded, when given, must be a complete line ending in a line feed; it sits between author
  // and message. The single prompt line "why" is indented by two spaces.
  return "commit:    " + sha + "\nauthor:    A <a@x>\n" + recorded + "message:   msg\n\nprompt:\n  why\n";
}

TEST(E2EShow, RecordedSessionInEveryForm) {
  TempRepo repo;
  const std::string first = repo.commitFile("a.txt", "one\n", "first");
  repo.write("a.txt", "two\n");
  repo.write("r.txt", "step 1\nstep 2\n");
  repo.write("t.txt", "ok\n");
  // --now 1 fixes the recorded time at one second after the epoch, which the layout prints as
  // 1970-01-01 00:00:01 UTC. The reasoning and test-output sections come from the files written
  // just above.
  const Ran c = repo.vorl({"commit", "-a", "-m", "Second", "--prompt", "Make it\ntwo", "--reasoning-file", "r.txt",
                           "--tests-file", "t.txt", "--feedback", "lgtm", "--agent", "human", "--now", "1"});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::string sha = repo.head();
  // Labels are padded to one column. Each line of a multi-line field is indented two spaces, and
  // every section after message starts after a blank line.
  const std::string layout =
      "commit:    " + sha +
      "\n"
      "author:    Test User <test@example.com>\n"
      "recorded:  1970-01-01 00:00:01 UTC\n"
      "agent:     human\n"
      "message:   Second\n"
      "\nprompt:\n  Make it\n  two\n"
      "\nreasoning:\n  step 1\n  step 2\n"
      "\ntest output:\n  ok\n"
      "\nfeedback:\n  lgtm\n";
  // The diff part must equal git's own show output for the commit, joined after the layout by the
  // "--- diff ---" line.
  const std::string display = repo.git({"show", sha});
  ASSERT_FALSE(display.empty());

  struct Case {
    Args args;
    std::string out;
  };
  // Each revision form here (none, a 7-character abbreviation, the branch, the full sha, HEAD)
  // resolves to the same commit and must give identical output. --json prints the stored note
  // followed by one more line feed.
  const Case cases[] = {
      {{"show"}, layout + "\n--- diff ---\n" + display},
      {{"show", "--no-diff"}, layout},
      {{"show", "--no-diff", sha.substr(0, 7)}, layout},
      {{"show", "--no-diff", "main"}, layout},
      {{"show", "--no-diff", sha}, layout},
      // Flags after the revision count as well.
      {{"show", "HEAD", "--no-diff"}, layout},
      {{"show", "--json"}, *repo.note() + "\n"},
      {{"show", "--json", "--no-diff", "HEAD"}, *repo.note() + "\n"},
  };
  for (const auto& tc : cases) {
    const Ran r = repo.vorl(tc.args);
    // args.back() labels the case that failed, since several cases differ only in their last
    // argument.
    EXPECT_EQ(r.code, 0) << tc.args.back() << ": " << r.err;
    EXPECT_EQ(r.err, "") << tc.args.back();
    EXPECT_EQ(r.out, tc.out) << tc.args.back();
  }
  // The stored note ends with git's line feed, so --json ends in an empty line.
  EXPECT_TRUE(repo.vorl({"show", "--json"}).out.ends_with("}\n\n"));

  // HEAD~1 has no session.
  for (const Args& args : {Args{"show", "HEAD~1"}, Args{"show", "--json", "HEAD~1"}, Args{"show", first}}) {
    const Ran r = repo.vorl(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorl show: no session recorded for " + args.back() + "\n");
  }
}

TEST(E2EShow, Failures) {
  TempRepo repo;
  repo.commitFile("a.txt", "one\n", "first");

  // With no revision, show falls back to HEAD and names HEAD in the error.
  Ran r = repo.vorl({"show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorl show: no session recorded for HEAD\n");

  // git's message ends the error line.
  r = repo.vorl({"show", "nosuch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The error is built as the vorl prefix, then the git command that failed, its exit status, and
  // git's own stderr line.
  EXPECT_EQ(r.err, "vorl show: git notes show: exit status 128: fatal: failed to resolve 'nosuch' as a valid ref.\n");

  // A directory beside the repository root, not inside it. Only the prefix of the error is pinned,
  // because the rest comes from git.
  const std::string outside = repo.path("../outside");
  std::filesystem::create_directories(outside);
  r = repo.vorl({"show", "--repo", outside});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(startsWith(r.err, "vorl show: not a git repository: git rev-parse --show-toplevel: exit status 128: "))
      << r.err;

  // A note that holds no session is shown as its text, then the diff.
  putNote(repo, "HEAD", "{\"prompt\": ");
  r = repo.vorl({"show"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(startsWith(r.out, "--- note text ---\n{\"prompt\":\n\n--- diff ---\ncommit ")) << r.out;
  // --json hands the bytes over without decoding them.
  r = repo.vorl({"show", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, *repo.note() + "\n");

  // Valid JSON that is not an object still falls back to the note-text form, and --no-diff drops
  // the diff part as before.
  putNote(repo, "HEAD", "[1, 2]");
  r = repo.vorl({"show", "--no-diff"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "--- note text ---\n[1, 2]\n");

  // -h exits with 2 and writes the usage to stderr only. The usage text is compared whole, so
  // adding or rewording a flag of show means updating it here.
  r = repo.vorl({"show", "-h"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage of show:\n"
            "  -color string\n"
            "    \tcolour the output: auto (on a terminal, unless NO_COLOR is set), always, never (default \"auto\")\n"
            "  -json\n    \tprint the raw session note as JSON\n"
            "  -no-diff\n    \tomit the commit diff\n"
            "  -no-pager\n    \tdo not page the output on a terminal\n"
            "  -repo string\n    \tpath within the target repository (default \".\")\n");
}

// Notes written by hand: odd bytes and timestamps in several zones.
TEST(E2EShow, HandWrittenNotes) {
  TempRepo repo;
  const std::string sha = repo.commitFile("a.txt", "one\n", "first");
  struct Case {
    std::string name;
    std::string note;
    std::string tz;
    std::string out;
  };
  // The bytes vorl is expected to print in place of each invalid UTF-8 sequence in a text field.
  const std::string replacement = "\xEF\xBF\xBD";
  // Each case overwrites HEAD's note and runs vorl under its own TZ. An absent or zero timestamp
  // (0001-01-01, in any offset) drops the recorded line. Z prints as UTC, an offset equal to the
  // local zone's offset on that date prints the zone's name, any other offset prints as +hhmm, and
  // fractions are dropped. Example: 11:30:00+02:00 under Europe/Berlin in May gives CEST, but
  // under UTC it gives +0200.
  const Case cases[] = {
      {"no timestamp", noteJSON(sha, ""), "UTC", plainLayout(sha)},
      {"zero timestamp written out", noteJSON(sha, ", \"timestamp\": \"0001-01-01T00:00:00Z\""), "UTC",
       plainLayout(sha)},
      {"zero instant in another zone", noteJSON(sha, ", \"timestamp\": \"0001-01-01T05:30:00+05:30\""), "UTC",
       plainLayout(sha)},
      {"Z is UTC", noteJSON(sha, ", \"timestamp\": \"2024-05-01T09:30:00Z\""), "Asia/Kolkata",
       plainLayout(sha, "recorded:  2024-05-01 09:30:00 UTC\n")},
      {"foreign offset", noteJSON(sha, ", \"timestamp\": \"2024-05-01T15:00:00.25+05:30\""), "UTC",
       plainLayout(sha, "recorded:  2024-05-01 15:00:00 +0530\n")},
      {"fraction longer than nine digits", noteJSON(sha, ", \"timestamp\": \"2024-05-01T09:30:00.1234567891Z\""), "UTC",
       plainLayout(sha, "recorded:  2024-05-01 09:30:00 UTC\n")},
      {"local offset gets its name", noteJSON(sha, ", \"timestamp\": \"2024-05-01T11:30:00+02:00\""), "Europe/Berlin",
       plainLayout(sha, "recorded:  2024-05-01 11:30:00 CEST\n")},
      {"local offset named in winter", noteJSON(sha, ", \"timestamp\": \"2024-01-01T11:30:00+01:00\""), "Europe/Berlin",
       plainLayout(sha, "recorded:  2024-01-01 11:30:00 CET\n")},
      {"same offset, other local zone", noteJSON(sha, ", \"timestamp\": \"2024-05-01T11:30:00+02:00\""), "UTC",
       plainLayout(sha, "recorded:  2024-05-01 11:30:00 +0200\n")},
      {"invalid UTF-8 in texts",
       "{\"commit_sha\": \"" + sha +
           "\", \"author\": \"\xff\", \"message\": \"m\xc3\", \"prompt\": \"a\xff\\nb\\u00e9\"}",
       "UTC",
       "commit:    " + sha + "\nauthor:    " + replacement + "\nmessage:   m" + replacement + "\n\nprompt:\n  a" +
           replacement + "\n  b\xC3\xA9\n"},
      {"empty prompt, agent and sections", "{\"commit_sha\": \"" + sha + "\", \"agent\": \"\", \"reasoning\": \"\"}",
       "UTC", "commit:    " + sha + "\nauthor:    \nmessage:   \n\nprompt:\n\n"},
      {"prompt with trailing line feed and CR", "{\"commit_sha\": \"" + sha + "\", \"prompt\": \"x\\r\\n\"}", "UTC",
       "commit:    " + sha + "\nauthor:    \nmessage:   \n\nprompt:\n  x\r\n  \n"},
      {"unknown keys and case-insensitive match", "{\"PROMPT\": \"p\", \"tokens\": 3, \"commit_sha\": \"" + sha + "\"}",
       "UTC", "commit:    " + sha + "\nauthor:    \nmessage:   \n\nprompt:\n  p\n"},
  };
  // Cases share one commit. putNote's -f replaces the previous case's note, so the order of cases
  // does not matter.
  for (const auto& c : cases) {
    putNote(repo, "HEAD", c.note);
    // TZ is set only in vorl's environment, through the harness env option, so the git calls that
    // set things up are unaffected.
    const Ran r = repo.vorl({"show", "--no-diff"}, {.env = {"TZ=" + c.tz}});
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// The display follows the note's own commit, falling back to the revision
// asked for when that commit cannot be displayed.
TEST(E2EShow, DisplayedCommitAndFallbacks) {
  TempRepo repo;
  const std::string first = repo.commitFile("a.txt", "one\n", "first");
  const std::string second = repo.commitFile("a.txt", "two\n", "second");
  // Both displays are taken before the loop; the loop changes only the notes ref, never the
  // commits, so they stay valid.
  const std::string secondDisplay = repo.git({"show", second});
  const std::string firstDisplay = repo.git({"show", first});

  struct Case {
    std::string name;
    std::string commitSHA;
    std::string display;
  };
  // vorl shows the commit the note names. If commit_sha is empty, names no object, or looks like
  // an option, it falls back to the revision asked for (HEAD, i.e. second). The layout always
  // prints commit_sha as written, as plainLayout(c.commitSHA) shows.
  const Case cases[] = {
      {"note names another commit", first, firstDisplay},
      {"empty commit name", "", secondDisplay},
      {"commit that does not exist", std::string(40, 'e'), secondDisplay},
      {"option-like name is never passed to git", "--output=" + repo.path("written"), secondDisplay},
  };
  for (const auto& c : cases) {
    putNote(repo, "HEAD", noteJSON(c.commitSHA, ""));
    const Ran r = repo.vorl({"show"});
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, plainLayout(c.commitSHA) + "\n--- diff ---\n" + c.display) << c.name;
  }
  // git show given --output=<path> would create that file, so its absence shows the option-like
  // name never reached git as an option.
  EXPECT_FALSE(std::filesystem::exists(repo.path("written")));

  // Neither the note's commit nor the revision can be displayed: a note kept
  // for a commit whose object is gone. The layout stays on standard output.
  repo.git({"checkout", "-q", "-b", "gone"});
  const std::string lost = repo.commitFile("b.txt", "b\n", "lost");
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-q", "-D", "gone"});
  repo.git({"reflog", "expire", "--expire=now", "--all"});
  putNote(repo, lost, noteJSON(lost, ""));
  std::filesystem::remove(repo.path(".git/objects/" + lost.substr(0, 2) + "/" + lost.substr(2)));
  // The note itself is still found through the notes tree, but git show fails both for commit_sha
  // and for the revision, which is the same commit here.
  const Ran r = repo.vorl({"show", lost});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, plainLayout(lost));
  // Exit code 1, yet the layout was already written to stdout before git show failed. Only the
  // error goes to stderr.
  EXPECT_EQ(r.err, "vorl show: git show " + lost + ": exit status 128: fatal: bad object " + lost + "\n");
}

TEST(E2ELog, MarkersLimitsAndAll) {
  TempRepo repo;
  // 25 commits; notes on the two oldest and on the newest but one.
  std::vector<std::string> shas;
  // Every commit writes a new value to f.txt, so each one has a change of its own.
  for (int i = 1; i <= 25; ++i) {
    shas.push_back(repo.commitFile("f.txt", std::to_string(i) + "\n", "commit " + std::to_string(i)));
  }
  // Builds the expected listing line for commit i, counted from 1: the marker or two spaces, the
  // short name without git's line feed, the first 10 characters of the ISO author date
  // (YYYY-MM-DD), and the subject.
  const auto line = [&](int i, bool noted) {
    const std::string& sha = shas[i - 1];
    const std::string shortName = repo.git({"rev-parse", "--short", sha});
    const std::string date = repo.git({"log", "-1", "--format=%aI", sha}).substr(0, 10);
    return (noted ? kBullet : "  ") + shortName.substr(0, shortName.size() - 1) + "  " + date + "  commit " +
           std::to_string(i) + "\n";
  };
  // Only commits 1 and 2 have notes, leaving 23 newer commits without any.
  for (int i : {1, 2}) putNote(repo, shas[i - 1], "x");

  // The 20 newest carry no note: the walk goes on back to the ones that do.
  Ran r = repo.vorl({"log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, line(2, true) + line(1, true));
  EXPECT_EQ(r.err, "");
  // In the default mode, 0, -1 and -n=-1 all give the unlimited listing. The ternary passes -n=-1
  // as a single argument and the others as -n plus a separate value.
  for (const char* n : {"0", "-1", "-n=-1"}) {
    r = repo.vorl(std::string(n) == "-n=-1" ? Args{"log", n} : Args{"log", "-n", n});
    EXPECT_EQ(r.out, line(2, true) + line(1, true)) << n;
  }

  // shas[23] is commit 24, one below the newest.
  putNote(repo, shas[23], "y");
  // all20 is commits 25 down to 6 with 24 marked, the default 20 lines of --all. all16 is 25 down
  // to 10, matching -n 0x10.
  std::string all20;
  for (int i = 25; i >= 6; --i) all20 += line(i, i == 24);
  std::string all16;
  for (int i = 25; i >= 10; --i) all16 += line(i, i == 24);

  struct Case {
    Args args;
    std::string out;
  };
  // Without --all, -n counts noted commits only, so -n 1 gives commit 24 and skips the newer 25.
  // With --all every commit counts, so -n 1 gives 25 unmarked. The limit accepts 0x10 = 16, 1_0 =
  // 10 and 0b11 = 3, and 0 or -1 list all 25. In "--all=false --all" the later flag wins.
  const Case cases[] = {
      {{"log"}, line(24, true) + line(2, true) + line(1, true)},
      {{"log", "HEAD", "-n", "1"}, line(24, true)},
      {{"log", "-n", "1"}, line(24, true)},
      {{"log", "-n", "2"}, line(24, true) + line(2, true)},
      {{"log", "-n", "1", "--all"}, line(25, false)},
      {{"log", "--all"}, all20},
      {{"log", "--all=false", "--all"}, all20},
      {{"log", "--all", "-n", "0x10"}, all16},
      {{"log", "--all", "-n", "1_0"},
       line(25, false) + line(24, true) + line(23, false) + line(22, false) + line(21, false) + line(20, false) +
           line(19, false) + line(18, false) + line(17, false) + line(16, false)},
      {{"log", "--all", "-n", "0b11"}, line(25, false) + line(24, true) + line(23, false)},
      {{"log", "--all", "-n", "-1"},
       all20 + line(5, false) + line(4, false) + line(3, false) + line(2, true) + line(1, true)},
      {{"log", "--all", "-n", "0"},
       all20 + line(5, false) + line(4, false) + line(3, false) + line(2, true) + line(1, true)},
  };
  for (const auto& c : cases) {
    r = repo.vorl(c.args);
    EXPECT_EQ(r.code, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.err, "");
    // The message prints the argument count as well, because several cases end in the same
    // argument.
    EXPECT_EQ(r.out, c.out) << c.args.size() << " " << c.args.back();
  }
}

// A revision or range and paths as git log reads them, the filters of
// search, and JSON Lines; -n counts what is shown however far back it lies.
TEST(E2ELog, RangesPathsFiltersAndJson) {
  TempRepo repo;
  // Writes file with the timestamp in its content so each session changes it, then commits through
  // vorl with the given agent and time. The author name comes from GIT_AUTHOR_NAME. Returns the
  // new HEAD.
  const auto session = [&](const std::string& file, const std::string& agent, const std::string& author,
                           const std::string& now) {
    repo.write(file, file + " " + now + "\n");
    repo.git({"add", file});
    const Ran r = repo.vorl({"commit", "-m", file + " " + now, "--prompt", "p", "--agent", agent, "--now", now},
                            {.env = {"GIT_AUTHOR_NAME=" + author}});
    EXPECT_EQ(r.code, 0) << r.err;
    return repo.head();
  };
  const std::string a = session("a.txt", "claude-code", "Ann", "1714557600");  // 2024-05-01
  const std::string b = session("b.txt", "codex", "Bob", "1714644000");        // 2024-05-02
  // A long stretch without sessions on top.
  for (int i = 0; i < 30; ++i) repo.commitFile("c.txt", std::to_string(i), "plain " + std::to_string(i));
  // feature stops at b, below the plain stretch and below c.
  repo.git({"branch", "feature", b});
  const std::string c = session("a.txt", "codex", "Ann", "1714730400");  // 2024-05-03
  // Full shas in the given order, each with git's line feed, so comparing against `shown` also
  // checks the order of the listing.
  const auto lines = [&](std::vector<std::string> shas) {
    std::string out;
    for (const auto& sha : shas) out += repo.git({"log", "-1", "--format=%H", sha});
    return out;
  };
  // For each marker, the text up to the next space is a short name. rev-parse turns it into the
  // full name followed by a line feed, matching the format of `lines`.
  const auto shown = [&](const Ran& r) {
    // The full names of the commits listed, from their short names.
    std::string out;
    std::size_t at = 0;
    while ((at = r.out.find(kBullet, at)) != std::string::npos) {
      at += kBullet.size();
      out += repo.git({"rev-parse", r.out.substr(at, r.out.find(' ', at) - at)});
    }
    return out;
  };

  struct Case {
    Args args;
    std::vector<std::string> found;
  };
  // HEAD~1 is plain 29 and HEAD~32 is a, so HEAD~32..HEAD~1 leaves out a and c, and only b has a
  // note. --agent CODEX and --author ann match regardless of case. a.txt was touched by a and c.
  // On feature, only b touched b.txt or c.txt.
  const Case cases[] = {
      {{"log"}, {c, b, a}},
      {{"log", "-n", "2"}, {c, b}},
      {{"log", "feature"}, {b, a}},
      {{"log", "feature..HEAD"}, {c}},
      {{"log", "HEAD~32..HEAD~1"}, {b}},
      {{"log", "--", "a.txt"}, {c, a}},
      {{"log", "-n", "1", "--", "a.txt"}, {c}},
      {{"log", "feature", "--", "b.txt", "c.txt"}, {b}},
      {{"log", "--agent", "CODEX"}, {c, b}},
      {{"log", "--author", "ann", "-n", "1"}, {c}},
      {{"log", "--since", "2024-05-02 00:00:00 +0000", "--until", "2024-05-02 23:00:00 +0000"}, {b}},
      {{"log", "--agent", "nobody"}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const Ran r = repo.vorl(tc.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shown(r), lines(tc.found));
    if (tc.found.empty()) {
      EXPECT_EQ(r.out, kNoSessions);
    }
  }
  // With --all and paths, only commits touching a.txt or b.txt count, so no plain commit subject
  // appears.
  EXPECT_EQ(repo.vorl({"log", "--all", "-n", "3", "--", "a.txt", "b.txt"}).out.find("plain"), std::string::npos);

  // JSON Lines, one object per commit, for jq.
  const Ran json = repo.vorl({"log", "--json", "--all", "-n", "2"});
  ASSERT_EQ(json.code, 0) << json.err;
  // One tab-separated row per JSON object. HEAD~1 is plain 29, with session false and sessions 0,
  // and substr drops rev-parse's line feed.
  const Ran jq = repo.exec("jq", {"-r", "[.commit, .subject, .session, .sessions] | @tsv"}, {.input = json.out});
  EXPECT_EQ(jq.out, c + "\ta.txt 1714730400\ttrue\t1\n" + repo.git({"rev-parse", "HEAD~1"}).substr(0, 40) +
                        "\tplain 29\tfalse\t0\n");
  // An empty --json listing prints nothing at all, unlike the text form, which prints kNoSessions.
  EXPECT_EQ(repo.vorl({"log", "--json", "--agent", "nobody"}).out, "");

  // A bad revision, a bad range or a path outside the repository exits with 1, while a date that
  // cannot be parsed exits with 2. Nothing goes to stdout in any case.
  const struct {
    Args args;
    int code;
    std::string err;
  } errors[] = {
      {{"log", "nosuch"}, 1, "vorl log: no commit named 'nosuch'\n"},
      {{"log", "main..nosuch"}, 1, "vorl log: no such range 'main..nosuch'\n"},
      {{"log", "--since", "yesterdy"}, 2, "vorl log: --since: not a date: \"yesterdy\"\n"},
      {{"log", "--", "../elsewhere"}, 1, "vorl log: path outside the repository: ../elsewhere\n"},
  };
  for (const auto& e : errors) {
    const Ran r = repo.vorl(e.args);
    EXPECT_EQ(r.code, e.code) << e.args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e.err);
  }
}

TEST(E2ELog, AuthorsOwnCalendarDate) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  // 23:59:59 at -07:00 is already May 2 in Tokyo, yet the listing must print the author's own
  // calendar date, 2024-05-01.
  Ran c = repo.gitRan({"commit", "-q", "-m", "late in the west"},
                      {.env = {"GIT_AUTHOR_DATE=2024-05-01T23:59:59-07:00"}});
  ASSERT_EQ(c.code, 0) << c.err;
  putNote(repo, "HEAD", "x");
  std::string shortName = repo.git({"log", "-1", "--format=%h"});
  // %h output ends with git's line feed, which the expected line adds back after the subject
  // instead.
  shortName.pop_back();
  const Ran r = repo.vorl({"log"}, {.env = {"TZ=Asia/Tokyo"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kBullet + shortName + "  2024-05-01  late in the west\n");
}

TEST(E2ELog, Failures) {
  TempRepo repo;
  // No commit yet: an empty listing, not an error.
  for (const Args& args : {Args{"log"}, Args{"log", "--all", "-n", "0"}}) {
    const Ran empty = repo.vorl(args);
    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.out, kNoSessions);
    EXPECT_EQ(empty.err, "");
  }
  // A HEAD that names no commit in a repository that has some is an error,
  // and the format reaches the error line as written, without control bytes.
  repo.write(".git/refs/heads/main", std::string(40, '1') + "\n");
  Ran r = repo.vorl({"log"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vorl log: git log --format=%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e -n20: exit status 128: "
                   "fatal: bad object HEAD\n");
  // Removing the ref brings back the empty state, so the commits below start a new history.
  std::filesystem::remove(repo.path(".git/refs/heads/main"));

  const std::string outside = repo.path("../outside");
  std::filesystem::create_directories(outside);
  r = repo.vorl({"log", "--repo", outside});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(startsWith(r.err, "vorl log: not a git repository: ")) << r.err;

  // The third commit's note is unreadable: the lines before it stay written.
  std::vector<std::string> shas;
  for (int i = 1; i <= 4; ++i) shas.push_back(repo.commitFile("f.txt", std::to_string(i), "c" + std::to_string(i)));
  // Notes go on commits 4 and 2. Commit 2's note blob, looked up through `git notes list`, is then
  // deleted so that reading it fails.
  putNote(repo, shas[3], "newest");
  putNote(repo, shas[1], "broken");
  const std::string blob = repo.git({"notes", kRef, "list", shas[1]}).substr(0, 40);
  std::filesystem::remove(repo.path(".git/objects/" + blob.substr(0, 2) + "/" + blob.substr(2)));
  // Newest first: commit 4 (marked) and commit 3 (unmarked) are written before reading commit 2's
  // note fails. The run exits with 1 and git's error.
  r = repo.vorl({"log", "--all"});
  EXPECT_EQ(r.code, 1);
  // This format mirrors vorl's line layout. Each git result ends in a line feed, so s3's two-space
  // prefix follows s4's line directly.
  const std::string s4 = repo.git({"log", "-1", "--format=%h  %as  %s", shas[3]});
  const std::string s3 = repo.git({"log", "-1", "--format=%h  %as  %s", shas[2]});
  EXPECT_EQ(r.out, kBullet + s4 + "  " + s3);
  EXPECT_EQ(r.err, "vorl log: git notes show: exit status 128: fatal: bad object " + blob + "\n");
}

std::string fetchSpecs(const TempRepo& repo, const std::string& remote) {
  // gitRan does not assert, so a remote with no fetch entries yields an empty string; several
  // entries come back one per line.
  return repo.gitRan({"config", "--get-all", "remote." + remote + ".fetch"}).out;
}

// origin's notes refs matching sessions* are fetched under refs/vorl/remotes rather than into
// refs/notes. Fetch never overwrites the local notes, and sync joins them, as the last test shows.
const std::string kTracking = "+refs/notes/sessions*:refs/vorl/remotes/origin/sessions*";

TEST(E2EInit, ConfiguresOnceAndPrintsTwoLines) {
  TempRepo repo;
  repo.git({"remote", "add", "origin", "/nowhere"});
  const std::string sub = repo.path("deep/er");
  std::filesystem::create_directories(sub);
  // Two runs from a subdirectory must print the same output and leave a single tracking refspec,
  // which fetchSpecs checks after the loop.
  for (int i = 0; i < 2; ++i) {
    const Ran r = repo.vorl({"init"}, {.cwd = sub});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from \"origin\" "
              "with " +
                  kTracking + "\nshare sessions with: vorl sync\n");
  }
  // Notes follow rewrites through the hook, not git's own copying.
  EXPECT_EQ(repo.gitRan({"config", "notes.rewriteRef"}).out, "");
  EXPECT_NE(repo.read(".git/hooks/post-rewrite").find("\"$vorl\" post-rewrite \"$1\""), std::string::npos);
  EXPECT_EQ(fetchSpecs(repo, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");

  // Another remote, with a name that needs quoting.
  const std::string odd = "up\"stream\\\t";
  repo.git({"config", "remote." + odd + ".url", "/elsewhere"});
  Ran r = repo.vorl({"init", "--remote", odd});
  EXPECT_EQ(r.code, 0) << r.err;
  // Its tracking ref spells the bytes a ref name may not hold as %XX.
  const std::string oddSpec = "+refs/notes/sessions*:refs/vorl/remotes/up%22stream%5C%09/sessions*";
  // The name appears backslash-escaped inside double quotes in the first line and single-quoted in
  // the sync hint.
  EXPECT_EQ(r.out,
            "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from "
            "\"up\\\"stream\\\\\\t\" with " +
                oddSpec + "\nshare sessions with: vorl sync --remote 'up\"stream\\\t'\n");
  EXPECT_EQ(fetchSpecs(repo, odd), oddSpec + "\n");
  // check-ref-format exiting with 0 confirms the escaped tracking ref is a valid ref name.
  EXPECT_EQ(repo.gitRan({"check-ref-format", "refs/vorl/remotes/up%22stream%5C%09/sessions"}).code, 0);

  const std::string outside = repo.path("../outside");
  std::filesystem::create_directories(outside);
  r = repo.vorl({"init", "--repo", outside});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(startsWith(r.err, "vorl init: not a git repository: ")) << r.err;
}

// Without the remote (a fresh repository, a mistyped name) init writes no
// fetch refspec, which alone would make a remote without a URL and keep
// `git remote add` from adding the real one later.
TEST(E2EInit, RemoteThatDoesNotExistYet) {
  TempRepo repo;
  // Neither remote exists. "a\nb" also checks that a line feed in the name is printed through
  // text::quote and never raw.
  for (const std::string remote : {"origin", "a\nb"}) {
    const Ran r = repo.vorl({"init", "--remote", remote});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from " +
                         text::quote(remote) + "\nno remote " + text::quote(remote) +
                         " yet: sessions will be fetched from it once it exists and vorl init runs again\n");
  }
  // No remote.* key at all may be left behind by either run.
  EXPECT_EQ(repo.gitRan({"config", "--get-regexp", "^remote\\."}).out, "");
  // Once the remote really exists, running init again adds the tracking refspec after git's
  // default one.
  repo.git({"remote", "add", "origin", "/nowhere"});
  const Ran r = repo.vorl({"init"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("share sessions with: vorl sync\n")) << r.out;
  EXPECT_EQ(fetchSpecs(repo, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");
}

// After init, notes follow their commits through a real amend and rebase, and
// a clone that ran init receives them on fetch, beside its own, and joins
// them with sync.
TEST(E2EInit, NotesFollowAmendRebaseAndFetch) {
  TempRepo repo;
  // init runs before any commit, so the hook is in place for the amend and rebase below.
  ASSERT_EQ(repo.vorl({"init"}).code, 0);
  repo.commitFile("base.txt", "base\n", "base");

  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  ASSERT_EQ(repo.vorl({"commit", "-m", "Add a", "--prompt", "why a", "--now", "1"}).code, 0);
  const std::string original = repo.head();
  const std::string originalDisplay = repo.git({"show", original});

  // A plain git amend fires post-rewrite, which must copy the note onto the amended commit.
  repo.git({"commit", "-q", "--amend", "-m", "Add a (amended)"});
  const std::string amended = repo.head();
  ASSERT_NE(amended, original);
  ASSERT_TRUE(repo.note(amended).has_value());
  Ran r = repo.vorl({"show"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The copied note still names the commit it was written for, which is shown.
  EXPECT_TRUE(startsWith(r.out, "commit:    " + original + "\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n--- diff ---\n" + originalDisplay));

  // Rebase the noted commit onto a new commit of main.
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  repo.commitFile("c.txt", "c\n", "main moves on");
  repo.git({"checkout", "-q", "topic"});
  const Ran rb = repo.gitRan({"rebase", "-q", "main"});
  ASSERT_EQ(rb.code, 0) << rb.err;
  const std::string rebased = repo.head();
  ASSERT_NE(rebased, amended);
  const auto note = repo.note(rebased);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("\"prompt\": \"why a\""), std::string::npos);
  r = repo.vorl({"log"});
  // Only the rebased commit is listed, marked. git's output already ends with the line feed that
  // vorl prints.
  EXPECT_EQ(r.out, kBullet + repo.git({"log", "-1", "--format=%h  %as  %s"}));

  // A second repository cloned from this one gets the notes on fetch once
  // init has added the refspec: into their own ref, joined by sync.
  TempRepo clone;
  // The clone is an empty repository with origin pointing at repo, and init runs before the first
  // fetch so that the refspec is present.
  Ran cl = clone.gitRan({"remote", "add", "origin", repo.root()});
  ASSERT_EQ(cl.code, 0) << cl.err;
  ASSERT_EQ(clone.vorl({"init"}).code, 0);
  cl = clone.gitRan({"fetch", "-q", "origin"});
  ASSERT_EQ(cl.code, 0) << cl.err;
  clone.git({"checkout", "-q", "-b", "topic", "origin/topic"});
  // After the fetch the note sits only in the tracking ref, not yet in the local notes ref.
  EXPECT_EQ(clone.note(rebased), std::nullopt);
  EXPECT_EQ(clone.gitRan({"rev-parse", "refs/vorl/remotes/origin/sessions"}).out,
            repo.gitRan({"rev-parse", "refs/notes/sessions"}).out);
  // sync --no-push joins the fetched notes into the local ref without pushing anything back to
  // origin.
  ASSERT_EQ(clone.vorl({"sync", "--no-push"}).code, 0);
  EXPECT_EQ(clone.note(rebased), note);
  r = clone.vorl({"show", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, *note + "\n");
}

}  // namespace
}  // namespace vorl::e2e
