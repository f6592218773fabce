// The commands on an in-memory store: what they print and what they write,
// where real git adds nothing (the end-to-end tests run them on real
// repositories).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli.hpp"
#include "support/fake_store.hpp"
#include "support/temp_repo.hpp"

namespace vorl::cli {
namespace {

using test::FakeStore;

// One Run's exit code and both output streams.
struct Ran {
  int code;
  std::string out, err;
};

// Each Run gets a FakeStore constructed from `st`, whatever directory the command asks for. The
// tests then read what a command wrote through st.data(), so they rely on those stores seeing the
// same data. The opener captures `st` by reference, and the Env lives only for this call.
Ran run(const FakeStore& st, const Args& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const Env env{in, out, err, [&](const std::string&) -> Result<std::unique_ptr<store::Store>> {
                  return std::make_unique<FakeStore>(st);
                }};
  const int code = Run(args, env);
  return {code, out.str(), err.str()};
}

// A one-session note laid out as stored, with two-space indents, these fields in this order and a
// fixed timestamp. `prompt` is inserted raw, so callers pass JSON-escaped text; the why test
// passes "\\n" for a newline.
std::string sessionJSON(const std::string& sha, const std::string& prompt) {
  return "{\n  \"version\": 1,\n  \"commit_sha\": \"" + sha + "\",\n  \"message\": \"m\",\n  \"prompt\": \"" + prompt +
         "\",\n  \"author\": \"A <a@x>\",\n  \"timestamp\": \"2024-05-01T10:00:00Z\"\n}";
}

// Three commits: a and c get notes, b gets none. The log lists the newest commit first, so the
// order is c, b, a. Each row is a marker, a 7-byte name, the date and the subject.
TEST(Log, MarkersLimitsAndErrors) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second"), c = st.add("third");
  st.note(a, sessionJSON(a, "p"));
  st.note(c, "not json");  // a note all the same

  // By default only commits with a note are listed. c counts although its note is not JSON, and
  // its date still appears.
  EXPECT_EQ(run(st, {"log"}).out, "\xE2\x80\xA2 " + c.substr(0, 7) + "  2024-05-01  third\n\xE2\x80\xA2 " +
                                      a.substr(0, 7) + "  2024-05-01  first\n");
  // With --all, a commit without a note (b) gets two spaces where the marker would be. -n 2 then
  // stops after c and b.
  EXPECT_EQ(run(st, {"log", "--all", "-n", "2"}).out,
            "\xE2\x80\xA2 " + c.substr(0, 7) + "  2024-05-01  third\n  " + b.substr(0, 7) + "  2024-05-01  second\n");
  // -n counts the commits shown: the walk goes past commits without one.
  const Ran two = run(st, {"log", "-n", "2", "--repo", "x"});
  // --repo is passed to the opener, which the fake ignores, so the output matches the run without
  // it.
  EXPECT_EQ(two.out, "\xE2\x80\xA2 " + c.substr(0, 7) + "  2024-05-01  third\n\xE2\x80\xA2 " + a.substr(0, 7) +
                         "  2024-05-01  first\n");
  EXPECT_EQ(run(st, {"log", "-n", "1"}).out, "\xE2\x80\xA2 " + c.substr(0, 7) + "  2024-05-01  third\n");

  // The rows before the commit whose note cannot be read stand before the
  // error.
  st.data().failNoteOf = a;
  // With a's note unreadable, c's row is already printed when the walk reaches a. The command then
  // exits 1 with the store's message after "vorl log: ".
  const Ran failed = run(st, {"log"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "\xE2\x80\xA2 " + c.substr(0, 7) + "  2024-05-01  third\n");
  EXPECT_EQ(failed.err, "vorl log: fake: cannot read the note of " + a + "\n");

  FakeStore empty;
  empty.add("lonely");
  // A history with commits but no notes prints a hint instead of an empty listing.
  EXPECT_EQ(run(empty, {"log"}).out, "no sessions recorded (use --all to list commits without sessions)\n");
}

// b carries a note whose commit_sha names a, as when a commit is rewritten.
TEST(Show, LayoutJsonAndFailures) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  st.note(b, sessionJSON(a, "why"));  // written for a, since rewritten as b

  // With no revision, the note on HEAD (b) is shown. The header takes its commit from the note
  // (a), the time is rendered in UTC, the prompt is indented two spaces, and the diff section
  // shows a because a can still be displayed.
  const Ran shown = run(st, {"show"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "commit:    " + a +
                           "\nauthor:    A <a@x>\nrecorded:  2024-05-01 10:00:00 UTC\nmessage:   m\n\nprompt:\n"
                           "  why\n\n--- diff ---\ncommit " +
                           a + "\n\n    first\n");
  // --json takes an 8-byte prefix and prints the note's raw text followed by a blank line.
  EXPECT_EQ(run(st, {"show", "--json", b.substr(0, 8)}).out, sessionJSON(a, "why") + "\n\n");

  // The commit the note names is gone: the revision asked for is shown.
  st.data().history.back().display.clear();
  // Once the history entry at the back has no display text, the note's commit cannot be shown, so
  // the diff falls back to the revision resolved (b).
  EXPECT_TRUE(run(st, {"show"}).out.ends_with("--- diff ---\ncommit " + b + "\n\n    second\n"));

  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"show", a}, "vorl show: no session recorded for " + a + "\n"},
      {{"show", "--", "--output=x"}, "vorl show: not a revision: \"--output=x\"\n"},
      {{"show", "nope"}, "vorl show: fake: unknown revision nope\n"},
  };
  // Each failure exits 1 with nothing on standard output. A commit without a note, a word that
  // starts with a dash even after "--", and a revision the store cannot resolve (whose message is
  // passed through) are all rejected.
  for (const auto& c : cases) {
    const Ran r = run(st, c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A note that holds no session shows its text.
  st.note(a, "{\"prompt\": 1}");
  // `{"prompt": 1}` parses as JSON but is not a session, because the prompt is not a string. It is
  // shown under the note-text heading, and --no-diff drops the diff section.
  const Ran text = run(st, {"show", "--no-diff", a});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "--- note text ---\n{\"prompt\": 1}\n");
}

TEST(Commit, DryRunWriteAndRedaction) {
  FakeStore st;
  st.add("base");
  // The prompt holds a token-shaped string followed by two newlines. --now fixes the record time
  // so the dry-run output is stable.
  const Args dry = {"commit",    "-m",    "Add retry", "--prompt", "token ghp_" + std::string(36, 'a') + "\n\n",
                    "--dry-run", "--now", "1714557600"};
  // The redaction is reported on standard error with its count and label. The dry-run note on
  // standard output has the placeholder, and the prompt's trailing newlines are dropped.
  const Ran r = run(st, dry);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "vorl commit: redacted 1 secret (github-token) from the session note\n");
  EXPECT_TRUE(r.out.find("\"prompt\": \"token [REDACTED:github-token]\",") != std::string::npos) << r.out;
  // The history size is unchanged, so a dry run creates no commit.
  EXPECT_EQ(st.data().history.size(), 1u) << "a dry run commits nothing";

  // With the fake's redacts switch off, the same token is stored verbatim and nothing is reported
  // on standard error.
  st.data().redacts = false;
  const Ran made = run(st, {"commit", "-m", "Add retry", "--prompt", "ghp_" + std::string(36, 'a'), "--agent", "me"});
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "");
  // The front of history is the commit just made. Its 12-byte short name is what the command
  // prints.
  const std::string sha = st.data().history.front().sha;
  EXPECT_EQ(made.out, "recorded session for " + sha.substr(0, 12) + "\n");
  // Note parses the stored text back into sessions, so the write is checked by content rather than
  // by bytes.
  auto sessions = store::Note(st.data().notes.at(sha)).sessions();
  ASSERT_FALSE(sessions.empty());
  const session::Session& s = sessions.front();
  EXPECT_EQ(s.CommitSHA, sha);
  EXPECT_EQ(s.Message, "Add retry");
  EXPECT_EQ(s.Prompt, "ghp_" + std::string(36, 'a'));
  // The author and the diff summary come from the fake's commit, not from any flag.
  EXPECT_EQ(s.Author, "A U Thor <author@example.com>");
  EXPECT_EQ(s.DiffStat, "f.txt | 1 +\n 1 file changed, 1 insertion(+)");
  EXPECT_EQ(s.Agent, "me");
}

TEST(Capture, SessionFromALogTiedToTheCommit) {
  test::TempDir dir;
  const std::filesystem::path log = dir.base() + "/session.jsonl";
  // A two-line JSON Lines log: one user prompt and one assistant text reply, both in session s1.
  std::ofstream(log)
      << R"({"type":"user","sessionId":"s1","message":{"role":"user","content":"Make it fast\n"}})"
         "\n"
      << R"({"type":"assistant","sessionId":"s1","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]}})"
         "\n";
  FakeStore st;
  const std::string a = st.add("Speed up");
  // Without --transcript, standard input is read as hook JSON whose transcript_path names the log.
  // An empty --tests-file value is accepted, and the run still succeeds.
  const Ran r =
      run(st, {"capture", "--tests-file", "", "--feedback", "ok\n"}, "{\"transcript_path\": \"" + log.string() + "\"}");
  EXPECT_EQ(r.code, 0) << r.err;
  // The message counts prompts and names the commit, which defaults to HEAD, by its 12-byte name.
  EXPECT_EQ(r.out, "captured session (1 prompts) onto " + a.substr(0, 12) + "\n");
  auto sessions = store::Note(st.data().notes.at(a)).sessions();
  ASSERT_FALSE(sessions.empty());
  const session::Session& s = sessions.front();
  EXPECT_EQ(s.CommitSHA, a);
  EXPECT_EQ(s.Message, "Speed up");
  // The prompt's and the feedback's trailing newlines are trimmed. The agent label is the one for
  // the log's format.
  EXPECT_EQ(s.Prompt, "Make it fast");
  EXPECT_EQ(s.Reasoning, "Done.");
  EXPECT_EQ(s.Feedback, "ok");
  EXPECT_EQ(s.Agent, "claude-code");

  // A --commit value that starts with a dash is refused as a revision, and the command exits 1.
  const Ran none = run(st, {"capture", "--commit", "-x", "--transcript", log.string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "vorl capture: not a revision: \"-x\"\n");
}

TEST(Init, ConfiguresTheRemoteItIsGiven) {
  FakeStore st;
  // One remote name holds a space so that the shell quoting of suggestions can be checked.
  st.data().remotes = {"origin", "team", "a b"};
  // Both overwriting refspecs sit in the repository's local config, which init changes. The exact
  // refspec on origin is removed, and the pattern on team gets the sessions ref kept out of it.
  st.data().overwriting = {
      {.remote = "origin",
       .refspec = "+refs/notes/sessions:refs/notes/sessions",
       .file = "/r/.git/config",
       .scope = "local",
       .source = "refs/notes/sessions"},
      {.remote = "team",
       .refspec = "+refs/notes/*:refs/notes/*",
       .file = "/r/.git/config",
       .scope = "local",
       .source = "refs/notes/sessions",
       .pattern = true},
  };
  // The fetch part of the message appears only for a remote that exists. It maps the remote's
  // session notes under refs/vorl/remotes/<remote>/.
  const std::string configured =
      "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from \"origin\" with "
      "+refs/notes/sessions*:refs/vorl/remotes/origin/sessions*\n"
      "share sessions with: vorl sync\n";
  const Ran r = run(st, {"init"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "removed the fetch refspec +refs/notes/sessions:refs/notes/sessions of \"origin\": it replaced local "
            "sessions on every fetch\n"
            "kept refs/notes/sessions out of the fetch refspec +refs/notes/*:refs/notes/* of \"team\": it replaced "
            "local sessions on every fetch\n" +
                configured);
  // On the second run no overwriting refspec is reported, only the configured lines.
  EXPECT_EQ(run(st, {"init"}).out, configured);
  EXPECT_TRUE(run(st, {"init", "--remote", "team"}).out.ends_with("share sessions with: vorl sync --remote team\n"));
  // What it suggests is quoted for the shell.
  EXPECT_TRUE(run(st, {"init", "--remote", "a b"}).out.ends_with("share sessions with: vorl sync --remote 'a b'\n"));
  // A remote not in the list is still configured, but the fetch refspec is left out and a notice
  // says to run init again once the remote exists.
  EXPECT_EQ(run(st, {"init", "--remote", "up"}).out,
            "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from \"up\"\n"
            "no remote \"up\" yet: sessions will be fetched from it once it exists and vorl init runs again\n");
  // Each run records the remote it configured, in run order. That includes the two default runs on
  // origin and the remote that does not exist yet.
  EXPECT_EQ(st.data().configured, (std::vector<std::string>{"origin", "origin", "team", "a b", "up"}));
}

// Refspecs in files init does not change are reported, one line each with
// the command that fixes them, and init succeeds.
TEST(Init, ReportsRefspecsItDoesNotChange) {
  // The global and system files are only reported, one stderr line each with the command from
  // refspecFix. An exact refspec gets --fixed-value --unset-all, and a pattern gets an added
  // negative refspec.
  FakeStore st;
  st.data().remotes = {"origin"};
  st.data().overwriting = {
      {.remote = "origin",
       .refspec = "+refs/notes/sessions:refs/notes/sessions",
       .file = "/home/me/.gitconfig",
       .scope = "global",
       .source = "refs/notes/sessions"},
      {.remote = "origin",
       .refspec = "+refs/notes/*:refs/notes/*",
       .file = "/etc/git config",
       .scope = "system",
       .source = "refs/notes/sessions",
       .pattern = true},
  };
  const Ran r = run(st, {"init"});
  EXPECT_EQ(r.code, 0);
  // A file path with a space is single-quoted, and so is the added negative refspec. Init still
  // exits 0 and configures the ref.
  EXPECT_EQ(
      r.err,
      "vorl init: the fetch refspec +refs/notes/sessions:refs/notes/sessions of \"origin\" in "
      "/home/me/.gitconfig replaces local sessions on every fetch; fix it with: git config --file "
      "/home/me/.gitconfig --fixed-value --unset-all remote.origin.fetch +refs/notes/sessions:refs/notes/sessions\n"
      "vorl init: the fetch refspec +refs/notes/*:refs/notes/* of \"origin\" in /etc/git config replaces local "
      "sessions on every fetch; fix it with: git config --file '/etc/git config' --add remote.origin.fetch "
      "'^refs/notes/sessions'\n");
  EXPECT_TRUE(r.out.starts_with("configured refs/notes/sessions: ")) << r.out;
}

// The hook's command: each old commit's sessions go onto the commit it
// became, joined with what is there; several old commits may become one.
TEST(PostRewrite, CarriesNotesToTheRewrittenCommits) {
  FakeStore st;
  // Five 40-byte names, each one letter repeated. The commits carry only a name.
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), d(40, 'd'), e(40, 'e');
  for (const std::string& sha : {a, b, c, d, e}) {
    FakeStore::Commit commit;
    commit.sha = sha;
    st.data().history.push_back(commit);
  }
  st.data().notes[a] = "note of a\n";
  st.data().notes[b] = "note of b\n";
  st.data().notes[e] = "note of e\n";
  // Each input line is "old new", and any extra field is ignored. a and b both become d, and c
  // becomes e.
  const Ran r = run(st, {"post-rewrite", "rebase"}, a + " " + d + "\n" + b + " " + d + " extra\n" + c + " " + e + "\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::string joined = st.data().notes[d];
  EXPECT_NE(joined.find("note of a"), std::string::npos) << joined;
  EXPECT_NE(joined.find("note of b"), std::string::npos) << joined;
  // c had no note, so e keeps its own note unchanged. The old commits keep their notes.
  EXPECT_EQ(st.data().notes[e], "note of e\n") << "c had no note";
  EXPECT_EQ(st.data().notes[a], "note of a\n");
  // Again: nothing new.
  EXPECT_EQ(run(st, {"post-rewrite", "rebase"}, a + " " + d + "\n" + b + " " + d + "\n").code, 0);
  EXPECT_EQ(st.data().notes[d], joined);
}

// --- Several sessions on one commit.

// A Claude Code log of one session with these prompts.
std::string claudeLog(const std::string& id, const std::string& prompt) {
  // One user line in session `id`. `prompt` is inserted raw into the JSON, so it must already be
  // escaped.
  return R"({"type":"user","sessionId":")" + id + R"(","message":{"role":"user","content":")" + prompt +
         R"("}})"
         "\n";
}

TEST(Capture, AddsToTheNoteByTheSessionsId) {
  test::TempDir dir;
  const std::string log = dir.base() + "/session.jsonl";
  FakeStore st;
  const std::string a = st.add("Speed up");
  st.note(a, sessionJSON(a, "by hand"));
  // The log is truncated on each call, so every capture reads only the one session just written.
  const auto capture = [&](const std::string& id, const std::string& prompt, Args extra = {}) {
    std::ofstream(log, std::ios::trunc) << claudeLog(id, prompt);
    Args args = {"capture", "--transcript", log};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(st, args);
  };
  // Lists each session as prompt@id in note order. The session written by hand has no id, hence
  // "by hand@".
  const auto prompts = [&] {
    std::string out;
    const auto sessions = store::Note(st.data().notes.at(a)).sessions();
    for (const auto& s : sessions) out += s.Prompt + "@" + s.SessionID + " ";
    return out;
  };

  // A dry run shows the note as it would be written and writes nothing.
  const Ran dry = capture("s1", "first", {"--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(sessionJSON(a, "by hand") + "\n\n{\n")) << dry.out;
  EXPECT_TRUE(dry.out.ends_with(",\n  \"session_id\": \"s1\"\n}\n")) << dry.out;
  EXPECT_EQ(prompts(), "by hand@ ");

  // A new id is appended after a blank line, and the first session's bytes are kept exactly.
  EXPECT_EQ(capture("s1", "first").code, 0);
  EXPECT_EQ(prompts(), "by hand@ first@s1 ");
  EXPECT_TRUE(st.data().notes.at(a).starts_with(sessionJSON(a, "by hand") + "\n\n{")) << "the first note's bytes";
  // Capturing s1 again replaces that session in place instead of adding a second one.
  EXPECT_EQ(capture("s1", "first, then more").code, 0);
  EXPECT_EQ(prompts(), "by hand@ first, then more@s1 ");
  EXPECT_EQ(capture("s2", "another agent").code, 0);
  EXPECT_EQ(prompts(), "by hand@ first, then more@s1 another agent@s2 ");

  // Text in the note is kept, after the sessions.
  st.note(a, "not json");
  // A note that is plain text gets the session first, then a blank line and the text. No warning
  // is printed.
  const Ran kept = capture("s3", "after text");
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_TRUE(st.data().notes.at(a).starts_with("{\n")) << st.data().notes.at(a);
  EXPECT_TRUE(st.data().notes.at(a).ends_with("}\n\nnot json\n")) << st.data().notes.at(a);
}

TEST(Show, SeveralSessions) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  // The third object repeats the first, so only two sessions are shown. Each session gets a
  // "session i of n" heading before its block.
  st.note(b, sessionJSON(b, "one") + "\n\n" + sessionJSON(b, "two") + "\n\n" + sessionJSON(b, "one"));
  const std::string block = "author:    A <a@x>\nrecorded:  2024-05-01 10:00:00 UTC\nmessage:   m\n\nprompt:\n";
  const Ran shown = run(st, {"show"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out, "--- session 1 of 2 ---\ncommit:    " + b + "\n" + block + "  one\n\n--- session 2 of 2 ---\n" +
                           "commit:    " + b + "\n" + block + "  two\n\n--- diff ---\ncommit " + b +
                           "\n\n    second\n");

  // Sessions of several commits (carried, squashed): the commit asked for.
  st.note(b, sessionJSON(a, "one") + "\n\n" + sessionJSON(b, "two"));
  // When the sessions name different commits, the diff is of the commit asked for, b.
  EXPECT_TRUE(run(st, {"show"}).out.ends_with("--- diff ---\ncommit " + b + "\n\n    second\n"));
  // --json: the note as stored, objects one after another.
  EXPECT_EQ(run(st, {"show", "--json"}).out, sessionJSON(a, "one") + "\n\n" + sessionJSON(b, "two") + "\n\n");

  // What does not decode is the note's text, after the sessions.
  st.note(b, sessionJSON(a, "one") + "\n\n{\"prompt\": 1}");
  // Text that does not decode is shown under the note-text heading after the sessions it follows.
  const Ran mixed = run(st, {"show", "--no-diff"});
  EXPECT_EQ(mixed.err, "");
  EXPECT_TRUE(mixed.out.ends_with("  one\n\n--- note text ---\n{\"prompt\": 1}\n")) << mixed.out;
}

TEST(Log, SeveralSessionsSayHowMany) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  st.note(a, sessionJSON(a, "one"));
  // b's first prompt is 70 x's and then an escaped newline. Its row gives the session count and
  // the prompt cut to 60 bytes, followed by a three-byte escaped sequence. a, with one session,
  // gets no suffix.
  st.note(b, sessionJSON(b, std::string(70, 'x') + "\\nmore") + "\n\n" + sessionJSON(b, "two"));
  EXPECT_EQ(run(st, {"log"}).out, "\xE2\x80\xA2 " + b.substr(0, 7) +
                                      "  2024-05-01  second  (2 sessions: " + std::string(60, 'x') +
                                      "\xE2\x80\xA6)\n\xE2\x80\xA2 " + a.substr(0, 7) + "  2024-05-01  first\n");
}

// --- Sharing and carrying.

TEST(Sync, SaysWhatItDid) {
  FakeStore st;
  st.data().remotes = {"origin"};
  const std::string a = st.add("first"), b = st.add("second");
  st.note(a, sessionJSON(a, "ours"));
  // The remote holds a different session for a and text that is not a session for b.
  st.data().remoteNotes["origin"][a] = sessionJSON(a, "theirs") + "\n";
  st.data().remoteNotes["origin"][b] = "junk\n";

  // --no-push merges the remote's sessions into the local notes and leaves the remote's notes
  // unchanged.
  const Ran merged = run(st, {"sync", "--no-push"});
  EXPECT_EQ(merged.code, 0) << merged.err;
  EXPECT_EQ(merged.out, "merged from origin: 1 session received, 1 commit merged, nothing pushed\n");
  EXPECT_EQ(st.data().remoteNotes["origin"][a], sessionJSON(a, "theirs") + "\n");

  // A full sync pushes, after which the remote's note for a equals the local one.
  const Ran synced = run(st, {"sync"});
  EXPECT_EQ(synced.code, 0) << synced.err;
  EXPECT_EQ(synced.out, "synced with origin: 0 sessions received, 1 sent, 0 commits merged\n");
  EXPECT_EQ(st.data().remoteNotes["origin"][a], st.data().notes[a]);

  // A failure from the fake's sync is reported on standard error alone, with exit 1 and nothing on
  // standard output.
  st.data().syncFailure = "push to origin refused: [remote rejected] (pre-receive hook declined)";
  const Ran refused = run(st, {"sync"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "vorl sync: push to origin refused: [remote rejected] (pre-receive hook declined)\n");
}

TEST(Sync, JoinsTextBesideTheSessions) {
  FakeStore st;
  st.data().remotes = {"origin"};
  const std::string a = st.add("first");
  st.note(a, sessionJSON(a, "ours"));
  st.data().remoteNotes["origin"][a] = "junk\n";
  const Ran r = run(st, {"sync"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "synced with origin: 0 sessions received, 1 sent, 1 commit merged\n");
  // Text from the remote is joined after the local sessions, separated by a blank line, and it
  // counts as a merged commit.
  EXPECT_EQ(st.data().notes.at(a), sessionJSON(a, "ours") + "\n\njunk\n");
}

TEST(Carry, OntoACommitAndByPairs) {
  FakeStore st;
  const std::string base = st.add("base");
  // x, y and z follow base, and x2, y2 and z2 come after them. Only x and z have notes, and z's
  // holds two sessions.
  const std::string x = st.add("x"), y = st.add("y"), z = st.add("z");
  st.note(x, sessionJSON(x, "why x"));
  st.note(z, sessionJSON(z, "why z") + "\n\n" + sessionJSON(z, "more z"));
  const std::string x2 = st.add("x again"), y2 = st.add("y again"), z2 = st.add("z again");
  // Each original and its twin get the same patch id, which is what --pair matches on.
  for (auto [from, to] : {std::pair{x, x2}, {y, y2}, {z, z2}}) {
    for (auto& c : st.data().history) {
      if (c.sha == from || c.sha == to) c.patchId = "patch of " + from;
    }
  }
  // The range is written with 8-byte prefixes, from base (excluded) to z, so it covers x, y and z.
  const std::string range = base.substr(0, 8) + ".." + z.substr(0, 8);

  // --onto stacks every session of the range onto z2 in range order: x's one, then z's two. y has
  // no note and adds nothing.
  const Ran onto = run(st, {"carry", range, "--onto", z2.substr(0, 8)});
  EXPECT_EQ(onto.code, 0) << onto.err;
  EXPECT_EQ(onto.out, "carried 3 sessions onto 1 commit\n");
  EXPECT_EQ(st.data().notes.at(z2),
            sessionJSON(x, "why x") + "\n\n" + sessionJSON(z, "why z") + "\n\n" + sessionJSON(z, "more z") + "\n");
  // The range may come after the flags. Carrying the same sessions again adds none, so nothing is
  // counted.
  EXPECT_EQ(run(st, {"carry", "--onto", z2, range}).out, "carried 0 sessions onto 0 commits\n");

  st.data().notes.erase(z2);
  // z's twin is not z2 any more, so z does not pair.
  for (auto& c : st.data().history) {
    // z2 no longer shares z's patch id, so z finds no twin in z..z2.
    if (c.sha == z2) c.patchId = "changed on the way";
  }
  const std::string twins = z.substr(0, 8) + ".." + z2.substr(0, 8);
  // x pairs with x2, and y2 gets no note because y had none. z's failure exits 1, with the reason
  // on standard error and the unpaired commit (12-byte name and subject) listed on standard
  // output.
  const Ran paired = run(st, {"carry", "--pair", twins, range});
  EXPECT_EQ(paired.code, 1);
  EXPECT_EQ(paired.err,
            "vorl carry: 1 commit's note was not carried: no commit of " + twins + " makes the same change\n");
  EXPECT_EQ(paired.out, "carried 1 session onto 1 commit\nnot paired: " + z.substr(0, 12) + " z\n");
  EXPECT_EQ(st.data().notes.at(x2), sessionJSON(x, "why x") + "\n");
  EXPECT_FALSE(st.data().notes.contains(y2));
}

TEST(Carry, UsageErrors) {
  FakeStore st;
  st.add("base");
  // Each case exits 2 with carry's own message: no range, a range with neither mode, both modes
  // together, or a range or --pair value without "..".
  for (const Args& args : std::vector<Args>{
           {"carry"},
           {"carry", "a..b"},
           {"carry", "a..b", "--onto", "x", "--pair", "c..d"},
           {"carry", "main", "--onto", "x"},
           {"carry", "a..b", "--pair", "main"},
       }) {
    const Ran r = run(st, args);
    EXPECT_EQ(r.code, 2) << args.size();
    EXPECT_TRUE(r.err.starts_with("vorl carry: ")) << r.err;
  }
  // A second range, before or after the flags, is an argument too many.
  for (const Args& args :
       std::vector<Args>{{"carry", "a..b", "c..d", "--onto", "x"}, {"carry", "a..b", "--onto", "x", "c..d"}}) {
    // A second range, wherever it stands, is caught by the flag parser and reported with the
    // listing instead.
    const Ran r = run(st, args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("unexpected argument \"c..d\"\nUsage of carry:\n")) << r.err;
  }
}

TEST(Search, ExitCodesWarningsAndOutput) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  st.note(a, sessionJSON(a, "retry the call"));
  st.note(b, "not json");
  // a is marked as being on no branch, which search shows in its row.
  st.data().offBranch = {a};

  // The row is the 12-byte name, the date, the agent ("-" when empty), the off-branch mark and the
  // subject. Each matching field follows on its own line. b's note, which is not JSON, prints no
  // warning.
  const Ran found = run(st, {"search", "retry"});
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.out, a.substr(0, 12) + "  2024-05-01  -  (not on a branch)  m\n  prompt: retry the call\n");
  EXPECT_EQ(found.err, "");
  const Ran json = run(st, {"search", "--json", "--in", "prompt", "call"});
  EXPECT_EQ(json.out, "{\"commit\":\"" + a +
                          "\",\"index\":0,\"sessions\":1,\"timestamp\":\"2024-05-01T10:00:00Z\",\"agent\":\"\","
                          "\"author\":\"A \\u003ca@x\\u003e\",\"subject\":\"m\",\"on_branch\":false,"
                          "\"fields\":[\"prompt\"],\"matches\":{\"prompt\":[[10,14]]}}\n");
  // No match exits 1 with empty output, as grep does.
  EXPECT_EQ(run(st, {"search", "nothing"}).code, 1);
  EXPECT_EQ(run(st, {"search", "nothing"}).out, "");

  // Errors exit with 2, as grep's do.
  const struct {
    Args args;
    std::string err;
  } errors[] = {
      {{"search", "--regex", "a("}, "vorl search: invalid regular expression: missing ): a(\n"},
      {{"search"}, "vorl search: no TEXT to search for\n"},
      {{"search", "", "--json"}, "vorl search: no TEXT to search for\n"},
      {{"search", "-n", "-1", "a"}, "vorl search: -n must not be negative\n"},
      {{"search", "--in", "", "a"}, "vorl search: --in names no field\n"},
      {{"search", "--since", "soon", "a"}, "vorl search: --since: not a date: \"soon\"\n"},
      {{"search", "a", "--until", "yesterdy"}, "vorl search: --until: not a date: \"yesterdy\"\n"},
  };
  for (const auto& c : errors) {
    const Ran r = run(st, c.args);
    EXPECT_EQ(r.code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(run(st, {"search", "--bogus"}).code, 2);
  // A third positional word is one too many. It gets the flag parser's message and the listing.
  const Ran extra = run(st, {"search", "a", "b", "c"});
  EXPECT_EQ(extra.code, 2);
  EXPECT_TRUE(extra.err.starts_with("unexpected argument \"c\"\nUsage of search:\n")) << extra.err;
  // A store failure while reading notes exits 2 and prints nothing on standard output. The message
  // ends standard error.
  st.data().failEachNote = "fake: git died";
  const Ran failed = run(st, {"search", "retry"});
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.ends_with("vorl search: fake: git died\n")) << failed.err;
}

// Without text, a filter lists every session it keeps. Agent labels match
// without regard to case; a label that keeps nothing names the labels there
// are.
TEST(Search, FiltersWithoutText) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  st.note(a, R"({"prompt": "fix it", "agent": "claude-code", "author": "A", "timestamp": "2024-05-01T10:00:00Z"})");
  st.note(b, R"({"prompt": "again", "agent": "codex", "author": "B", "timestamp": "2024-05-02T10:00:00Z"})");

  // The agent filter ignores case, and empty text behaves like no text. Neither note has a
  // message, so the row ends after the agent column.
  for (const Args& args :
       std::vector<Args>{{"search", "--agent", "Claude-Code"}, {"search", "", "--agent=CLAUDE-CODE"}}) {
    const Ran r = run(st, args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, a.substr(0, 12) + "  2024-05-01  claude-code  \n  prompt: fix it\n");
    EXPECT_EQ(r.err, "");
  }
  // The author filter matches "b" against "B".
  EXPECT_EQ(run(st, {"search", "--author", "b"}).out, b.substr(0, 12) + "  2024-05-02  codex  \n  prompt: again\n");

  // A label that matches no session exits 1 and lists the labels present.
  const Ran none = run(st, {"search", "--agent", "claude"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "vorl search: no session has the agent label \"claude\"; the labels are: claude-code, codex\n");
}

TEST(Why, BlameWithSessions) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second");
  st.note(b, sessionJSON(b, "make it so\\nplease"));
  // Blame text is keyed by "revision:path". An empty revision means the working tree. Each group
  // gives the commit, its line numbers, author fields, summary, filename and the line.
  st.data().blames[":src/f.txt"] = a +
                                   " 1 1 1\nauthor Ann\nauthor-time 1714557600\nauthor-tz +0000\nsummary first\n"
                                   "filename src/f.txt\n\tone\n" +
                                   b +
                                   " 2 2 1\nauthor Bob\nauthor-time 1714557601\nauthor-tz +0000\nsummary second\n"
                                   "filename src/f.txt\n\ttwo\n";
  st.data().blames[":bad.txt"] = "garbage\n";
  st.data().blames["HEAD~1:src/f.txt"] = st.data().blames[":src/f.txt"];

  // With --repo at a subdirectory, the path "f.txt" is read from the top as src/f.txt. A commit
  // with a session gets its agent ("-"), time and prompt lines indented four spaces, with the
  // escaped newline split. It ends with a hint to run vorl show.
  const Ran r = run(st, {"why", "--repo", "/fake/repo/src", "f.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, a.substr(0, 12) + "  2024-05-01  Ann  first\n  line 1\n  no session\n\n" + b.substr(0, 12) +
                       "  2024-05-01  Bob  second\n  line 2\n  session: -, 2024-05-01 10:00:00 UTC\n    make it so\n"
                       "    please\n  vorl show " +
                       b.substr(0, 12) + "\n");
  // Flags after the path count; the working tree is read unless --rev says.
  const Ran json = run(st, {"why", "--repo", "/fake/repo", "src/f.txt:2", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
  EXPECT_EQ(run(st, {"why", "--repo", "/fake/repo", "src/f.txt:1-2", "--rev", "HEAD~1"}).code, 0);
  EXPECT_EQ(st.data().blamed.back().revision, "HEAD~1");
  EXPECT_EQ(st.data().blamed.back().first, 1);
  EXPECT_EQ(st.data().blamed.back().last, 2);

  const struct {
    Args args;
    int code;
    std::string err;
  } errors[] = {
      {{"why", "--repo", "/fake/repo", "../elsewhere/f.txt"},
       1,
       "vorl why: path outside the repository: ../elsewhere/f.txt\n"},
      {{"why", "--repo", "/fake/repo", "missing.txt"}, 1, "vorl why: no file missing.txt\n"},
      {{"why", "--repo", "/fake/repo", "bad.txt"}, 1, "vorl why: blame output line 1: expected a commit name\n"},
      {{"why", "--repo", "/fake/repo", "f.txt:x"}, 1, "vorl why: no file f.txt:x\n"},
      {{"why", "--repo", "/fake/repo", "f.txt:0,2"}, 2, "vorl why: lines are counted from 1: f.txt:0,2\n"},
      {{"why", "--repo", "/fake/repo", "f.txt:3-2"}, 2, "vorl why: the range ends before it starts: f.txt:3-2\n"},
      {{"why"}, 2, "vorl why: give one PATH[:LINE[,END]]\n"},
  };
  for (const auto& c : errors) {
    const Ran e = run(st, c.args);
    EXPECT_EQ(e.code, c.code) << c.err;
    EXPECT_EQ(e.err, c.err);
  }
}

}  // namespace
}  // namespace vorl::cli
