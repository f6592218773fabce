// vorl search and vorl why against real git: sessions of every agent, notes
// written by hand (several scripts, line feeds, a huge one, malformed ones,
// several sessions in one), the filters, ranges and paths, commits no branch
// reaches, exit codes, and the JSON Lines read by jq.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Every git notes call in this file passes this flag, so hand-written notes land in the same ref
// that vorl reads and writes.
const std::string kRef = "--ref=refs/notes/sessions";

// Feeds `content` to git on standard input (-F -), and -f replaces any note already there, which
// ClearErrors relies on when it rewrites the note on HEAD~2. The ASSERT returns only from this
// helper, so the calling test carries on after a failed write.
void putNote(const TempRepo& repo, const std::string& rev, const std::string& content) {
  // The input is passed through unchanged, so a note may hold several sessions or text that is not
  // JSON at all.
  const Ran r = repo.gitRan({"notes", kRef, "add", "-f", "-F", "-", rev}, {.input = content});
  ASSERT_EQ(r.code, 0) << r.err;
}

// A session in the stored form; `more` holds further members, each
// `"key": value,` and written as it is.
std::string session(const std::string& message, const std::string& prompt, const std::string& agent,
                    const std::string& timestamp, const std::string& more = "") {
  return "{\n  \"version\": 1,\n  \"commit_sha\": \"\",\n  \"message\": \"" + message + "\",\n  \"prompt\": \"" +
         prompt + "\",\n" + more + "  \"agent\": \"" + agent +
         "\",\n  \"author\": \"Ada Lovelace \\u003cada@example.com\\u003e\",\n  \"timestamp\": \"" + timestamp +
         "\"\n}";
}

std::string agentLog(const std::string& rel) {
  // Resolved from the source tree's root given at build time, so the path does not depend on the
  // directory the test runs in.
  return (fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "agents" / rel).string();
}

// The short commit names at the head of each block of the text output.
std::vector<std::string> heads(const std::string& out) {
  std::vector<std::string> names;
  std::size_t at = 0;
  // Block heads start in column 0, while field lines are indented and separators are empty. Only
  // heads are kept, cut to 12 characters. For "abc…  2024-05-01 …\n  prompt: x\n\n" the result is
  // one name.
  while (at < out.size()) {
    const std::size_t nl = out.find('\n', at);
    const std::string line = out.substr(at, nl - at);
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, 12));
    // With no final line feed, nl is npos: substr takes the rest, and the loop ends.
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return names;
}

std::vector<std::string> shorts(const std::vector<std::string>& shas) {
  // Puts full commit names into the 12-character form that heads() yields, so the two vectors
  // compare directly.
  std::vector<std::string> out;
  for (const auto& s : shas) out.push_back(s.substr(0, 12));
  return out;
}

// Sessions captured from a log of each agent, and one from vorl commit.
TEST(E2ESearch, SessionsOfEveryAgent) {
  TempRepo repo;
  const std::string a = repo.commitFile("a.txt", "a\n", "Claude's change");
  // capture without --commit attaches to HEAD, so each capture follows the commit it explains.
  ASSERT_EQ(
      repo.vorl({"capture", "--transcript", agentLog("claude/codemie__4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl")})
          .code,
      0);
  const std::string b = repo.commitFile("b.txt", "b\n", "Codex's change");
  ASSERT_EQ(
      repo.vorl({"capture", "--transcript",
                 agentLog("codex/codemie__rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl")})
          .code,
      0);
  const std::string c = repo.commitFile("c.txt", "c\n", "Gemini's change");
  ASSERT_EQ(
      repo.vorl({"capture", "--transcript", agentLog("gemini/codemie__session-2025-12-01T21-45-5b959dae.json")}).code,
      0);
  repo.write("d.txt", "d\n");
  repo.git({"add", "d.txt"});
  ASSERT_EQ(
      repo.vorl({"commit", "-m", "By hand", "--prompt", "Make a copy of the hello script", "--agent", "human"}).code,
      0);
  // HEAD is read only after vorl commit has made the commit.
  const std::string d = repo.head();

  const struct {
    Args args;
    // A text with no capital letter matches in any case ("make a copy" finds "Make a copy"), while
    // --case-sensitive does not. "co" in the agent field hits both codex and claude-code, and -n 1
    // keeps only the newest.
    std::vector<std::string> found;  // newest session first
  } cases[] = {
      {{"search", "--in", "prompt", "repository"}, {b}},
      {{"search", "--in", "prompt", "hello"}, {d, a}},
      {{"search", "--in", "prompt", "make a copy"}, {d, c}},
      {{"search", "--in", "prompt", "--case-sensitive", "make a copy"}, {}},
      {{"search", "--agent", "gemini-cli", "--in", "prompt", "copy"}, {c}},
      {{"search", "--in", "agent", "co"}, {b, a}},  // codex, claude-code
      {{"search", "--in", "prompt", "-n", "1", "copy"}, {d}},
      {{"search", "nothing like this anywhere"}, {}},
  };
  for (const auto& tc : cases) {
    const Ran r = repo.vorl(tc.args);
    // An empty result is exit 1 and any hit is exit 0. Standard error stays empty because every
    // note here decodes.
    EXPECT_EQ(r.code, tc.found.empty() ? 1 : 0) << tc.args.back() << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(heads(r.out), shorts(tc.found)) << tc.args.back() << "\n" << r.out;
  }
}

// A repository of hand-written notes: two scripts besides Latin, a match
// across a line feed, a note that does not decode, a commit no branch
// reaches, and files in two folders.
class SearchRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commit a's session carries a test_output member; its prompt and message use JSON-escaped
    // line feeds.
    a = repo.commitFile("src/net.txt", "net\n", "Add retry");
    putNote(repo, a,
            session("Add retry\\n\\nThe long story.", "Retry failed requests\\nwhen the server answers 503",
                    "claude-code", "2024-05-01T10:00:00Z", "  \"test_output\": \"ok 1 - retry_after_503\",\n"));
    b = repo.commitFile("doc/greek.txt", "doc\n", "Greek and Cyrillic");
    // b's timestamp is at +02:00, which is 08:00 UTC on 2024-05-02, and the --since/--until cases
    // depend on that. Its feedback holds escaped control bytes.
    putNote(
        repo, b,
        session(
            "Greek and Cyrillic",
            "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac: "
            "\xce\x91\xce\x99\xce\xa4\xce\x97\xce\xa3\xce\x97",
            "codex", "2024-05-02T10:00:00+02:00",
            "  \"reasoning\": \"\xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0 and a "
            "retry\",\n"
            "  \"feedback\": \"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae retry \\u001b]0;title\\u0007\",\n"));
    broken = repo.commitFile("src/broken.txt", "x\n", "Broken note");
    // The prompt is a number, so this note fails to decode as a session and is searched only as
    // raw note text.
    putNote(repo, broken, "{\"prompt\": 1, \"message\": \"retry\"}");
    // gone is committed on a branch that is deleted at once. Its note then points at a commit no
    // branch reaches, which the text output marks "(not on a branch)".
    repo.git({"checkout", "-q", "-b", "gone"});
    gone = repo.commitFile("src/gone.txt", "gone\n", "Squashed away");
    putNote(repo, gone, session("Squashed away", "retry on the side branch", "codex", "2024-05-03T10:00:00Z"));
    repo.git({"checkout", "-q", "main"});
    repo.git({"branch", "-q", "-D", "gone"});
  }

  TempRepo repo;
  std::string a, b, broken, gone;
};

TEST_F(SearchRepo, TextOutput) {
  // Results come newest session first: gone (05-03), b (05-02), a (05-01). broken has no timestamp
  // and comes last.
  const Ran r = repo.vorl({"search", "retry"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The malformed note is reported on standard error, yet the exit code stays 0 because other
  // sessions match.
  EXPECT_EQ(r.err, "vorl search: malformed session note on " + broken.substr(0, 12) +
                       ": session: cannot decode number into field \"prompt\" (want string)\n");
  EXPECT_EQ(r.out,
            gone.substr(0, 12) +
                "  2024-05-03  codex  (not on a branch)  Squashed away\n"
                "  prompt: retry on the side branch\n"
                "\n" +
                b.substr(0, 12) +
                "  2024-05-02  codex  Greek and Cyrillic\n"
                "  reasoning: \xd0\x9a\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0 and a retry\n"
                "  feedback: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae retry \x1b]0;title\x07\n"
                "\n" +
                a.substr(0, 12) +
                "  2024-05-01  claude-code  Add retry\n"
                "  prompt: Retry failed requests\n"
                "  test output: ok 1 - retry_after_503\n"
                "  message: Add retry\n"
                "\n" +
                broken.substr(0, 12) +
                "  -  -  (note text)\n"
                "  note text: {\"prompt\": 1, \"message\": \"retry\"}\n");

  // A match across a line feed, literal and as a regular expression.
  const std::string across = a.substr(0, 12) +
                             "  2024-05-01  claude-code  Add retry\n"
                             "  prompt: Retry failed requests\n"
                             "          when the server answers 503\n";
  // The search text holds a real line feed. The match spans two prompt lines, and the second is
  // indented under the text after "prompt: ". Only the field holding the match is printed.
  EXPECT_EQ(repo.vorl({"search", "requests\nwhen"}).out, across);
  // \s+ crosses the line feed, so the regular expression gives the same block as the literal text.
  EXPECT_EQ(repo.vorl({"search", "--regex", "requests\\s+when"}).out, across);
}

TEST_F(SearchRepo, MatchingFiltersAndExitCodes) {
  // broken has no timestamp, so the date filters drop it. With --since at midnight UTC on 05-02, b
  // (08:00 UTC) and gone are kept, and --until at the end of 05-01 keeps only a.
  const struct {
    Args args;
    std::vector<std::string> found;
  } cases[] = {
      {{"search", "Retry"}, {a}},                         // a capital: letter case counts
      {{"search", "-i", "RETRY"}, {gone, b, a, broken}},  // -i: it does not
      {{"search", "--case-sensitive", "retry"}, {gone, b, a, broken}},
      {{"search", "\xce\xb1\xce\xb9\xcf\x84\xce\xb7\xcf\x83\xce\xb7"}, {b}},  // αιτηση finds ΑΙΤΗΣΗ
      {{"search", "\xd0\xba\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0"}, {b}},
      {{"search", "\xe6\x97\xa5\xe6\x9c\xac"}, {b}},
      {{"search", "--regex", "answers [0-9]+"}, {a}},
      {{"search", "--regex", "^ok \\d"}, {a}},
      {{"search", "--in", "feedback,test_output", "retry"}, {b, a}},
      {{"search", "--agent", "codex", "retry"}, {gone, b}},
      {{"search", "--author", "LOVELACE", "-n", "2", "retry"}, {gone, b}},
      {{"search", "--since", "2024-05-02 00:00:00 +0000", "retry"}, {gone, b}},
      {{"search", "--until", "2024-05-01 23:59:59 +0000", "retry"}, {a}},
      {{"search", "--path", "src", "retry"}, {gone, a, broken}},
      {{"search", "--in", "prompt,message", "retry"}, {gone, a}},  // a note's text is not a session's field
      {{"search", "retry", "main~2..main"}, {b, broken}},
      {{"search", "retry", "main~2"}, {a}},
      {{"search", "--path", "doc", "retry", "main"}, {b}},
      {{"search", "no such words"}, {}},
      // No text: every session the filters keep; labels in any case.
      {{"search", "--agent", "CODEX"}, {gone, b}},
      {{"search", "", "--agent", "Claude-Code"}, {a}},
      {{"search", "--since", "2024-05-02 00:00:00 +0000"}, {gone, b}},
      {{"search", "--agent", "claude"}, {}},
  };
  // A positional revision limits the search to that history, so gone drops out. On main, main~2 is
  // a; "main~2..main" gives b and broken, and "main~2" alone gives only a. --agent is an exact
  // label in any case, not a prefix: "claude" finds nothing.
  for (const auto& tc : cases) {
    const Ran r = repo.vorl(tc.args);
    // The exit code is 1 exactly when no session is expected.
    EXPECT_EQ(r.code, tc.found.empty() ? 1 : 0) << tc.args[1] << " " << tc.args.back() << ": " << r.err;
    EXPECT_EQ(heads(r.out), shorts(tc.found)) << tc.args[1] << " " << tc.args.back();
  }

  const struct {
    // Every case is a usage error: exit 2 and empty standard output.
    Args args;
    std::string err;
  } errors[] = {
      {{"search", "--regex", "(a"}, "vorl search: invalid regular expression: missing ): (a\n"},
      {{"search", "--regex", "(a)\\1"}, "vorl search: invalid regular expression: invalid escape sequence: \\1\n"},
      {{"search", ""}, "vorl search: no TEXT to search for\n"},
      {{"search", "--in", "prompts", "x"},
       "vorl search: unknown field \"prompts\" (fields: prompt, reasoning, test_output, feedback, message, agent, "
       "text)\n"},
      {{"search", "x", "nosuch..main"}, "vorl search: no such range 'nosuch..main'\n"},
      {{"search", "x", "nosuchrange"}, "vorl search: no commit named 'nosuchrange'\n"},
      {{"search", "x", "--", "--not-a-range"}, "vorl search: not a revision: \"--not-a-range\"\n"},
      {{"search", "--since", "garbage date", "x"}, "vorl search: --since: not a date: \"garbage date\"\n"},
      {{"search", "x", "--until", "yesterdy"}, "vorl search: --until: not a date: \"yesterdy\"\n"},
      {{"search"}, "vorl search: no TEXT to search for\n"},
      {{"search", "-i", "--case-sensitive", "x"}, "vorl search: -i and --case-sensitive exclude each other\n"},
      {{"search", "--repo", "/", "x"}, ""},
  };
  // A label that keeps nothing: the labels there are, on standard error.
  EXPECT_EQ(repo.vorl({"search", "--agent", "claude"}).err,
            "vorl search: malformed session note on " + broken.substr(0, 12) +
                ": session: cannot decode number into field \"prompt\" (want string)\n"
                "vorl search: no session has the agent label \"claude\"; the labels are: claude-code, codex\n");

  for (const auto& tc : errors) {
    const Ran r = repo.vorl(tc.args);
    EXPECT_EQ(r.code, 2) << tc.args.back();
    EXPECT_EQ(r.out, "");
    // The --repo / case pins no message; only the non-empty check below applies to it.
    if (!tc.err.empty()) {
      EXPECT_EQ(r.err, tc.err);
    }
    EXPECT_FALSE(r.err.empty());
  }
}

// --json read by jq: one object per session, with byte offsets that point at
// the match in the field's text.
TEST_F(SearchRepo, JsonLinesForJq) {
  // jq turns each JSON line into a tab-separated row: commit, session index, sessions in the note,
  // whether a branch reaches it, the matched fields, and [start,end) byte spans per field.
  const Ran r = repo.vorl({"search", "--json", "retry"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Ran jq = repo.exec("jq",
                           {"-r",
                            "[.commit, .index, .sessions, .on_branch, (.fields | join(\",\")), "
                            "(.matches | to_entries | map(.key + \"=\" + (.value | tostring)) | join(\" \"))] "
                            "| @tsv"},
                           {.input = r.out});
  ASSERT_EQ(jq.code, 0) << jq.err;
  // Worked offsets: "ok 1 - " is 7 bytes, so "retry" in a's test_output is [7,12], and "Add " puts
  // the message hit at [4,9]. a's prompt "Retry…" matches at [0,5] because a lowercase text
  // ignores case. In broken's raw text, 26 bytes come before "retry". broken's sessions count is 0
  // because it holds no session.
  EXPECT_EQ(jq.out, gone + "\t0\t1\tfalse\tprompt\tprompt=[[0,5]]\n" + b +
                        "\t0\t1\ttrue\treasoning,feedback\treasoning=[[25,30]] feedback=[[13,18]]\n" + a +
                        "\t0\t1\ttrue\tprompt,test_output,message\tprompt=[[0,5]] test_output=[[7,12]] "
                        "message=[[4,9]]\n" +
                        broken + "\t0\t0\ttrue\ttext\ttext=[[26,31]]\n");
  // The offsets count bytes: the feedback's match starts after four
  // three-byte characters and a space.
  const Ran text = repo.exec("jq", {"-r", "select(.index == 0) | .timestamp"}, {.input = r.out});
  // The timestamps come back exactly as stored, offset included. broken has none, so jq prints
  // null.
  EXPECT_EQ(text.out, "2024-05-03T10:00:00Z\n2024-05-02T10:00:00+02:00\n2024-05-01T10:00:00Z\nnull\n");
}

// A note of several sessions, as git writes it when it joins two notes.
TEST_F(SearchRepo, SeveralSessionsInOneNote) {
  const std::string c = repo.commitFile("src/two.txt", "two\n", "Two sessions");
  // The two sessions are joined by a blank line. Both prompts contain "session", so each is a
  // match of its own.
  putNote(repo, c,
          session("Two sessions", "first session, no match", "claude-code", "2024-05-04T10:00:00Z") + "\n\n" +
              session("Two sessions", "second session: retry", "codex", "2024-05-05T10:00:00Z") + "\n");
  const Ran r = repo.vorl({"search", "--json", "--in", "prompt", "session"});
  ASSERT_EQ(r.code, 0) << r.err;
  // No warning names c, so the joined note decodes as two sessions rather than as a malformed one.
  EXPECT_EQ(r.err.find(c.substr(0, 12)), std::string::npos) << r.err;
  // Each session is a result of its own, newest first.
  const Ran jq = repo.exec("jq", {"-r", "[.commit, .index, .sessions, .agent] | @tsv"}, {.input = r.out});
  // Index 1 (codex, 05-05) comes before index 0 (claude-code, 05-04) because newer sessions are
  // listed first. Both rows report 2 sessions.
  EXPECT_EQ(jq.out, c + "\t1\t2\tcodex\n" + c + "\t0\t2\tclaude-code\n");
  // Only c's second prompt says "retry". b has none in its prompt, and broken has no prompt field
  // at all, so c, gone and a remain.
  const Ran count = repo.vorl({"search", "--in", "prompt", "retry"});
  ASSERT_EQ(count.code, 0) << count.err;
  EXPECT_EQ(heads(count.out), shorts({c, gone, a}));
  // The text output numbers sessions from 1.
  EXPECT_NE(count.out.find("  codex  (session 2 of 2)  Two sessions\n"), std::string::npos) << count.out;
}

TEST_F(SearchRepo, HugeNote) {
  // 30 MB of reasoning on one line, the word at its very end.
  const std::string c = repo.commitFile("big.txt", "big\n", "Huge");
  // 30 MiB of 'x' then " needle", all on one line.
  std::string big(30 * 1024 * 1024, 'x');
  big += " needle";
  putNote(repo, c, session("Huge", "p", "codex", "2024-06-01T10:00:00Z", "  \"reasoning\": \"" + big + "\",\n"));
  // The timeout is raised because the search reads the whole 30 MiB field.
  const Ran r = repo.vorl({"search", "needle"}, {.timeoutMs = 60000});
  ASSERT_EQ(r.code, 0) << r.err;
  // The text output clips the long line: an ellipsis, then 39 characters of context before the
  // match.
  EXPECT_EQ(r.out, c.substr(0, 12) + "  2024-06-01  codex  Huge\n  reasoning: \xe2\x80\xa6" + std::string(39, 'x') +
                       " needle\n");
  const Ran json = repo.vorl({"search", "--json", "needle"}, {.timeoutMs = 60000});
  const Ran jq = repo.exec("jq", {"-c", ".matches"}, {.input = json.out});
  // "needle" is the last 6 bytes of the reasoning, so its span is [size-6, size).
  EXPECT_EQ(jq.out, "{\"reasoning\":[[" + std::to_string(big.size() - 6) + "," + std::to_string(big.size()) + "]]}\n");
}

// vorl why: the commits behind lines, with their sessions.
TEST(E2EWhy, LinesCommitsAndSessions) {
  TempRepo repo;
  const std::string first = repo.commitFile("f.txt", "one\ntwo\nthree\nfour\n", "First");
  repo.write("f.txt", "one\nTWO\nthree\nFOUR\nfive\n");
  repo.git({"add", "f.txt"});
  // --now 1 fixes the session time one second after the epoch, which shows as 1970-01-01 00:00:01
  // UTC below. The four-line prompt is shown as three lines and an ellipsis.
  ASSERT_EQ(repo.vorl({"commit", "-m", "Second", "--prompt", "Shout two and four\nplease\nthird line\nfourth line",
                       "--agent", "claude-code", "--now", "1"})
                .code,
            0);
  const std::string second = repo.head();
  // The second commit's heading reuses this date, so the test relies on both commits falling on
  // the same day.
  const std::string date = repo.git({"log", "-1", "--format=%ad", "--date=format:%Y-%m-%d", first});

  const Ran all = repo.vorl({"why", "f.txt"});
  ASSERT_EQ(all.code, 0) << all.err;
  const std::string firstBlock = first.substr(0, 12) + "  " + date.substr(0, 10) + "  Test User  First\n";
  const std::string secondHead = second.substr(0, 12) + "  " + date.substr(0, 10) + "  Test User  Second\n";
  const std::string sessionLines =
      "  session: claude-code, 1970-01-01 00:00:01 UTC\n"
      "    Shout two and four\n"
      "    please\n"
      "    third line\n"
      "    \xe2\x80\xa6\n"
      "  vorl show " +
      second.substr(0, 12) + "\n";
  EXPECT_EQ(all.out, firstBlock + "  lines 1, 3\n  no session\n\n" + secondHead + "  lines 2, 4-5\n" + sessionLines);

  // PATH:LINE,END selects the lines from LINE to END, here 4 to 5.
  const Ran some = repo.vorl({"why", "f.txt:4,5"});
  EXPECT_EQ(some.out, secondHead + "  lines 4-5\n" + sessionLines);
  const Ran one = repo.vorl({"why", "--rev", "HEAD~1", "f.txt:2"});
  EXPECT_EQ(one.out, firstBlock + "  line 2\n  no session\n");

  // From a subdirectory, and with --repo.
  repo.write("sub/g.txt", "g\n");
  // The relative path is resolved against the working directory sub, not the repository root.
  const Ran sub = repo.vorl({"why", "../f.txt:1"}, {.cwd = repo.path("sub")});
  EXPECT_EQ(sub.out, firstBlock + "  line 1\n  no session\n");
  EXPECT_EQ(repo.vorl({"why", "--repo", repo.root(), "f.txt:1"}).out, firstBlock + "  line 1\n  no session\n");

  const Ran json = repo.vorl({"why", "--json", "f.txt"});
  ASSERT_EQ(json.code, 0);
  const Ran jq =
      repo.exec("jq",
                {"-r",
                 "[.commit, (.lines | map(map(tostring) | join(\"-\")) | join(\",\")), (.sessions | length), "
                 "(.sessions[0].prompt // \"\"), .error] | @tsv"},
                {.input = json.out});
  EXPECT_EQ(jq.out, first + "\t1-1,3-3\t0\t\t\n" + second +
                        "\t2-2,4-5\t1\tShout two and four\\nplease\\nthird line\\nfourth line\t\n");
}

// In a shallow clone the oldest commit at hand stands for every older line;
// it did not write them, so no session of its is given as their reason. A
// root commit wrote its lines and is no boundary.
TEST(E2EWhy, ShallowCloneBoundary) {
  TempRepo origin;
  const std::string root = origin.commitFile("f.txt", "a\n", "One");
  origin.commitFile("f.txt", "a\nb\n", "Two");
  origin.commitFile("f.txt", "a\nb\nc\n", "Three");
  putNote(origin, root, session("One", "the root's reason", "codex", "2024-05-01T10:00:00Z"));
  const Ran full = origin.vorl({"why", "--json", "f.txt:1"});
  ASSERT_EQ(full.code, 0) << full.err;
  EXPECT_NE(full.out.find("\"boundary\":false"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("the root's reason"), std::string::npos) << full.out;

  TempRepo clone;  // a scratch place: the clone is made in a directory of it
  const std::string dir = clone.path("shallow");
  // Depth 2 keeps Three and Two, so Two is the oldest commit at hand and stands for lines a and b.
  ASSERT_EQ(clone.exec("git", {"clone", "-q", "--depth", "2", "file://" + origin.root(), dir}).code, 0);
  auto git = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    return clone.exec("git", argv);
  };
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  // This note is added in the clone on Two, the boundary, and must not be shown as the reason for
  // the lines it stands for.
  ASSERT_EQ(git({"notes", "--ref=refs/notes/sessions", "add", "-m",
                 session("Two", "not the reason", "codex", "2024-05-01T10:00:00Z"), "HEAD~1"})
                .code,
            0);
  const Ran text = clone.vorl({"why", "--repo", dir, "f.txt"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("  lines 1-2\n  boundary: the history at hand ends at this commit"), std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("not the reason"), std::string::npos) << text.out;
  const Ran json = clone.vorl({"why", "--repo", dir, "--json", "f.txt:1"});
  // In JSON the boundary is flagged, and its sessions list is empty even though the commit has a
  // note.
  EXPECT_NE(json.out.find("\"boundary\":true,\"lines\":[[1,1]],\"sessions\":[]"), std::string::npos) << json.out;
}

// Lines are those of the file as it is, as git blame and an editor count
// them: lines added above move the ones committed, and are not committed yet.
TEST(E2EWhy, WorkingTreeLines) {
  TempRepo repo;
  repo.commitFile("f.txt", "one\ntwo\nthree\n", "First");
  // The empty commit with a session makes HEAD~1 the commit that wrote f.txt.
  ASSERT_EQ(repo.vorl({"commit", "--allow-empty", "-m", "Empty", "--prompt", "p"}).code, 0);
  repo.write("f.txt", "new a\nnew b\none\ntwo\nthree\n");
  const std::string first = repo.git({"rev-parse", "HEAD~1"}).substr(0, 12);
  const std::string date = repo.git({"log", "-1", "--format=%ad", "--date=format:%Y-%m-%d", "HEAD~1"}).substr(0, 10);
  const std::string head = first + "  " + date + "  Test User  First\n";

  EXPECT_EQ(repo.vorl({"why", "f.txt:4"}).out, head + "  line 4\n  no session\n");
  EXPECT_EQ(repo.vorl({"why", "f.txt:2-3"}).out, "not committed yet\n  line 2\n\n" + head + "  line 3\n  no session\n");
  EXPECT_EQ(repo.vorl({"why", "f.txt:1,2"}).out, "not committed yet\n  lines 1-2\n");
  // --rev HEAD reads the lines as the commit has them.
  EXPECT_EQ(repo.vorl({"why", "--rev", "HEAD", "f.txt:2"}).out, head + "  line 2\n  no session\n");
  EXPECT_EQ(repo.vorl({"why", "--rev", "HEAD", "f.txt:4"}).err,
            "vorl why: line 4 is past the end of f.txt (3 lines)\n");
}

TEST(E2EWhy, ClearErrors) {
  TempRepo repo;
  repo.commitFile("f.txt", "one\ntwo\n", "First");
  repo.commitFile("dir/x.txt", "x\n", "Dir");
  // The explicit length of 20 keeps the embedded NUL bytes that a C string would cut off.
  repo.commitFile("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20), "Binary");
  // HEAD~2 is the commit that wrote f.txt. A plain-text note on it is no session.
  putNote(repo, "HEAD~2", "not json");
  repo.write("untracked.txt", "u\n");
  const struct {
    Args args;
    int code;
    std::string err;
  } cases[] = {
      {{"why", "f.txt:3"}, 1, "vorl why: line 3 is past the end of f.txt (2 lines)\n"},
      {{"why", "f.txt:2,9"}, 1, "vorl why: line 9 is past the end of f.txt (2 lines)\n"},
      {{"why", "../outside.txt"}, 1, "vorl why: path outside the repository: ../outside.txt\n"},
      {{"why", "/etc/passwd"}, 1, "vorl why: path outside the repository: /etc/passwd\n"},
      {{"why", "logo.png"}, 1, "vorl why: logo.png is a binary file\n"},
      {{"why", "logo.png:1"}, 1, "vorl why: logo.png is a binary file\n"},
      {{"why", "dir"}, 1, "vorl why: dir is a directory\n"},
      {{"why", "--rev", "HEAD", "dir"}, 1, "vorl why: dir is a directory in HEAD\n"},
      {{"why", "."}, 1, "vorl why: . is a directory\n"},
      {{"why", "nope.txt"}, 1, "vorl why: no file nope.txt\n"},
      {{"why", "--rev", "HEAD", "nope.txt"}, 1, "vorl why: no file nope.txt in HEAD\n"},
      {{"why", "--rev", "nosuch", "f.txt"}, 1, "vorl why: no commit named 'nosuch'\n"},
      {{"why", "untracked.txt"}, 1, "vorl why: cannot blame untracked.txt: no such path 'untracked.txt' in HEAD\n"},
      {{"why", "f.txt:1-9"}, 1, "vorl why: line 9 is past the end of f.txt (2 lines)\n"},
      {{"why", "--rev", "HEAD~2", "dir/x.txt"}, 1, "vorl why: no file dir/x.txt in HEAD~2\n"},
      {{"why", "f.txt:0"}, 2, "vorl why: lines are counted from 1: f.txt:0\n"},
      {{"why", "f.txt:2,1"}, 2, "vorl why: the range ends before it starts: f.txt:2,1\n"},
      {{"why"}, 2, "vorl why: give one PATH[:LINE[,END]]\n"},
  };
  for (const auto& tc : cases) {
    const Ran r = repo.vorl(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.args.back();
    EXPECT_EQ(r.out, "") << tc.args.back();
    EXPECT_EQ(r.err, tc.err) << tc.args.back();
  }
  // A note that holds a session that does not decode, and nothing else, is
  // said so; plain text is no session. The command succeeds.
  const Ran plain = repo.vorl({"why", "f.txt"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("  no session\n"), std::string::npos) << plain.out;
  // The note is replaced with JSON that does not decode as a session, which why reports inline
  // while still exiting 0.
  putNote(repo, "HEAD~2", "{\"prompt\": 1}");
  const Ran broken = repo.vorl({"why", "f.txt"});
  EXPECT_EQ(broken.code, 0) << broken.err;
  EXPECT_NE(broken.out.find("  malformed session note: "), std::string::npos) << broken.out;
}

// vorl stats on real git: three commits over two weeks, two with sessions,
// and a note of a commit no branch reaches, which only --all counts.
TEST(E2EStats, TableJsonAndAll) {
  TempRepo repo;
  // Author and committer dates come from the environment, so each commit falls in a known week
  // whatever day the test runs.
  const auto commitAt = [&](const std::string& file, const std::string& date) {
    repo.write(file, file);
    EXPECT_EQ(repo.gitRan({"add", file}).code, 0);
    const Ran r =
        repo.gitRan({"commit", "-q", "-m", file}, {.env = {"GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date}});
    EXPECT_EQ(r.code, 0) << r.err;
    return repo.head();
  };
  const std::string a = commitAt("a.txt", "2024-04-22T09:00:00Z");
  commitAt("b.txt", "2024-04-23T09:00:00Z");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string gone = commitAt("gone.txt", "2024-05-07T09:00:00Z");
  // "-" returns to the branch checked out before side, and deleting side leaves gone reachable
  // only through its note.
  repo.git({"checkout", "-q", "-"});
  repo.git({"branch", "-q", "-D", "side"});
  const std::string c = commitAt("c.txt", "2024-05-07T09:00:00Z");
  putNote(repo, a, session("m", "p", "codex", "2024-04-22T10:00:00Z"));
  // c's note holds two sessions, so c counts once among commits but twice among sessions.
  putNote(repo, c,
          session("m", "p", "claude", "2024-05-07T10:00:00Z") + "\n\n" +
              session("m", "q", "codex", "2024-05-08T10:00:00Z"));
  putNote(repo, gone, session("m", "p", "aider", "2024-05-07T10:00:00Z"));

  Ran r = repo.vorl({"stats"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Weeks start on Monday (2024-04-22 is one). On the current branch a and b share the first week,
  // with 1 of 2 carrying a session (50%), and the empty middle week still gets a row. Overall 2 of
  // 3 commits carry one, shown as 67%. Every session shares the author from session(), hence 3.
  EXPECT_EQ(r.out,
            "current branch: 3 sessions; commits with a session: 2 of 3 (67%)\n"
            "\n"
            "week        sessions  commits with a session  agents\n"
            "2024-04-22         1  1 of 2 (50%)            codex 1\n"
            "2024-04-29         0  0 of 0\n"
            "2024-05-06         2  1 of 1 (100%)           claude 1, codex 1\n"
            "\n"
            "agents\n"
            "  codex   2\n"
            "  claude  1\n"
            "\n"
            "authors\n"
            "  Ada Lovelace <ada@example.com>  3\n");

  // --all adds gone's aider session, for 4 in all. --weeks 1 leaves one row, the week of
  // 2024-05-06, whose agents print as aider, claude, codex; --top 1 keeps only the leading agent,
  // codex.
  r = repo.vorl({"stats", "--all", "--json", "--weeks", "1", "--top", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Ran jq = repo.exec("jq",
                           {"-r",
                            "[.scope, .sessions, .commits, .commits_with_session, (.weeks | length), "
                            ".weeks[0].week, (.weeks[0].agents | map(.agent) | join(\",\")), "
                            ".agents[0].agent, .authors[0].sessions] | @tsv"},
                           {.input = r.out});
  ASSERT_EQ(jq.code, 0) << jq.err;
  EXPECT_EQ(jq.out, "all\t4\t3\t2\t1\t2024-05-06\taider,claude,codex\tcodex\t4\n");

  // A negative week count, a positional argument and a non-numeric --top are each usage errors,
  // exit 2.
  for (const Args& bad : std::vector<Args>{{"stats", "--weeks", "-1"}, {"stats", "HEAD"}, {"stats", "--top=x"}}) {
    EXPECT_EQ(repo.vorl(bad).code, 2) << bad[1];
  }
  // A --repo path that does not exist is a runtime failure, exit 1, not a usage error.
  EXPECT_EQ(repo.vorl({"stats", "--repo", repo.path("nowhere")}).code, 1);
}

}  // namespace
}  // namespace vorl::e2e
