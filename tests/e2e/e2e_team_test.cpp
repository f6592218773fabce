// Sessions shared by a team, through the command line only and real git: a
// bare repository plays the shared remote, clones of it the teammates.
// Several sessions on one commit (commit then capture, a hook that fires
// every turn, two agents, a squash in an interactive rebase), `vorl sync`
// in both directions and against every kind of refusal, `vorl carry` across
// hosted squash and rebase merges, and the two reliability runs: four
// clones syncing at once for ten rounds, and a sync killed after each of
// its git steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kRef = "refs/notes/sessions";
const std::string kOldRefspec = "+refs/notes/sessions:refs/notes/sessions";

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    out.emplace_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// A JSON string of `s` (ASCII text without control characters).
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A Claude Code transcript of one session with these typed prompts.
std::string claudeLog(const std::string& sessionId, const std::vector<std::string>& prompts) {
  std::string out;
  for (const std::string& p : prompts) {
    out += R"({"type":"user","promptSource":"typed","isSidechain":false,"sessionId":)" + jsonString(sessionId) +
           R"(,"message":{"role":"user","content":)" + jsonString(p) + R"(},"uuid":"u"})" + "\n";
    out += R"({"type":"assistant","isSidechain":false,"sessionId":)" + jsonString(sessionId) +
           R"(,"message":{"role":"assistant","content":[{"type":"text","text":"done: )" + p + R"("}]},"uuid":"a"})" +
           "\n";
  }
  return out;
}

// A Codex CLI rollout after `turns` turns of one session.
std::string codexLog(const std::string& sessionId, const std::vector<std::string>& turns) {
  const auto record = [](std::string_view type, const std::string& payload) {
    return R"({"timestamp":"2026-01-02T16:39:45.349Z","type":")" + std::string(type) + R"(","payload":)" + payload +
           "}\n";
  };
  std::string out = record("session_meta", R"({"id":)" + jsonString(sessionId) + R"(,"cwd":"/w","source":"cli"})");
  for (const std::string& t : turns) {
    out += record("event_msg", R"({"type":"user_message","message":)" + jsonString(t) + R"(,"images":[]})");
    out += record("response_item", R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":)" +
                                       jsonString("did " + t) + "}]}");
  }
  return out;
}

// A scratch directory holding a bare repository, the team's remote, with a
// short history on main, and any number of clones of it.
class Team {
 public:
  Team() {
    exec("git", {"config", "--global", "user.name", "Test User"});
    exec("git", {"config", "--global", "user.email", "test@example.com"});
    exec("git", {"config", "--global", "commit.gpgsign", "false"});
    exec("git", {"config", "--global", "init.defaultBranch", "main"});
    exec("git", {"init", "-q", "--bare", "-b", "main", remote()});
    const std::string seed = dir_.base() + "/seed";
    exec("git", {"init", "-q", "-b", "main", seed});
    for (int i = 0; i < 5; ++i) {
      std::ofstream(seed + "/f" + std::to_string(i) + ".txt") << "line " << i << "\n";
      git(seed, {"add", "."});
      git(seed, {"commit", "-q", "-m", "base " + std::to_string(i)});
    }
    git(seed, {"push", "-q", remote(), "main"});
  }

  const std::string& base() const { return dir_.base(); }
  std::string remote() const { return dir_.base() + "/remote.git"; }

  // A new clone of the remote on main, set up with `vorl init`.
  std::string clone(const std::string& name, bool init = true) const {
    const std::string dir = dir_.base() + "/" + name;
    exec("git", {"clone", "-q", "-b", "main", remote(), dir});
    if (init) {
      Ran r = vorl(dir, {"init"});
      EXPECT_EQ(r.code, 0) << r.err;
    }
    return dir;
  }

  Ran exec(const std::string& program, const Args& args, const RunOptions& opts = {}) const {
    Ran r = dir_.exec(program, args, opts);
    if (program == "git" && r.code != 0) ADD_FAILURE() << "git " << text(args) << ": " << r.err;
    return r;
  }
  // git -C dir args, which must succeed; its output.
  std::string git(const std::string& dir, const Args& args) const {
    Args full = {"-C", dir};
    full.insert(full.end(), args.begin(), args.end());
    return exec("git", full).out;
  }
  // The same without judging the outcome.
  Ran gitRan(const std::string& dir, const Args& args, const RunOptions& opts = {}) const {
    Args full = {"-C", dir};
    full.insert(full.end(), args.begin(), args.end());
    return dir_.exec("git", full, opts);
  }
  Ran vorl(const std::string& dir, const Args& args, RunOptions opts = {}) const {
    opts.cwd = dir;
    if (opts.timeoutMs == 30000) opts.timeoutMs = 60000;
    return dir_.vorl(args, opts);
  }

  // The commit a ref or revision names, or "" when it names none.
  std::string rev(const std::string& dir, const std::string& name) const {
    Ran r = gitRan(dir, {"rev-parse", "-q", "--verify", name + "^{commit}"});
    return r.code == 0 ? trimmed(r.out) : "";
  }

  // Every session note of a repository (a clone or the remote), by commit.
  std::map<std::string, std::string> notes(const std::string& dir) const {
    std::map<std::string, std::string> out;
    Ran list = gitRan(dir, {"notes", "--ref=" + kRef, "list"});
    if (list.code != 0) return out;
    for (const std::string& line : lines(list.out)) {
      if (line.size() < 81) continue;
      const std::string commit = line.substr(41);
      out[commit] = git(dir, {"notes", "--ref=" + kRef, "show", commit});
    }
    return out;
  }
  std::string note(const std::string& dir, const std::string& commit) const {
    Ran r = gitRan(dir, {"notes", "--ref=" + kRef, "show", commit});
    return r.code == 0 ? r.out : "";
  }

  // How often a prompt is stored across all notes of a repository.
  std::size_t stored(const std::string& dir, const std::string& prompt) const {
    std::size_t n = 0;
    for (const auto& [commit, text] : notes(dir)) n += count(text, "\"prompt\": " + jsonString(prompt) + ",");
    return n;
  }

  // Records a session with a prompt on `rev` through capture, as a hook
  // would; returns the run.
  Ran capture(const std::string& dir, const std::string& rev, const std::string& sessionId,
              const std::vector<std::string>& prompts) const {
    const std::string log = dir + "/../" + fs::path(dir).filename().string() + "-" + sessionId + ".jsonl";
    std::ofstream(log, std::ios::trunc) << claudeLog(sessionId, prompts);
    return vorl(dir, {"capture", "--commit", rev, "--transcript", log});
  }

 private:
  static std::string text(const Args& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
  }
  TempDir dir_;
};

std::string syncLine(const std::string& remote, int received, int sent, int merged) {
  const auto n = [](int k, const char* one, const char* many) {
    return std::to_string(k) + " " + (k == 1 ? one : many);
  };
  return "synced with " + remote + ": " + n(received, "session", "sessions") + " received, " + std::to_string(sent) +
         " sent, " + n(merged, "commit", "commits") + " merged\n";
}

// --- Several sessions on one commit.

TEST(E2ETeam, CommitThenCaptureKeepsBoth) {
  Team team;
  const std::string a = team.clone("a");
  Ran made = team.vorl(a, {"commit", "--allow-empty", "-m", "Add retry", "--prompt", "Retry failed requests"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string head = team.rev(a, "HEAD");
  const std::string first = team.note(a, head);

  // A dry run shows the note as it would be written and writes nothing.
  std::ofstream(team.base() + "/t.jsonl") << claudeLog("sess-1", {"and log each retry"});
  Ran dry = team.vorl(a, {"capture", "--dry-run", "--transcript", team.base() + "/t.jsonl"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with(trimmed(first) + "\n\n{\n")) << dry.out;
  EXPECT_NE(dry.out.find("\"session_id\": \"sess-1\"\n}\n"), std::string::npos) << dry.out;
  EXPECT_EQ(team.note(a, head), first);

  Ran cap = team.vorl(a, {"capture", "--transcript", team.base() + "/t.jsonl"});
  ASSERT_EQ(cap.code, 0) << cap.err;
  EXPECT_EQ(cap.out, "captured session (1 prompts) onto " + head.substr(0, 12) + "\n");
  const std::string both = team.note(a, head);
  // git's own form of two notes joined: the first, a blank line, the second.
  ASSERT_TRUE(both.starts_with(trimmed(first) + "\n\n{\n  \"version\": 1,\n")) << both;
  EXPECT_TRUE(both.ends_with("  \"session_id\": \"sess-1\"\n}\n")) << both;
  EXPECT_EQ(count(both, "\"version\": 1,"), 2u);

  // show: each session under its heading, then the diff once.
  Ran shown = team.vorl(a, {"show"}, {.env = {"TZ=UTC"}});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("--- session 1 of 2 ---\ncommit:    " + head + "\n")) << shown.out;
  EXPECT_NE(shown.out.find("\nprompt:\n  Retry failed requests\n\n--- session 2 of 2 ---\ncommit:    " + head + "\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("agent:     claude-code\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\nprompt:\n  and log each retry\n"), std::string::npos);
  EXPECT_EQ(count(shown.out, "\n--- diff ---\ncommit " + head), 1u) << shown.out;

  // show --json: a stream of the two objects.
  Ran json = team.vorl(a, {"show", "--json"});
  ASSERT_EQ(json.code, 0);
  EXPECT_EQ(json.out, both + "\n");
  Ran jq = team.exec("jq", {"-r", ".session_id // \"none\""}, {.input = json.out});
  ASSERT_EQ(jq.code, 0) << jq.err;
  EXPECT_EQ(jq.out, "none\nsess-1\n");

  // log: one line, with the first prompt and the count.
  Ran log = team.vorl(a, {"log", "-n", "1"});
  ASSERT_EQ(log.code, 0) << log.err;
  const std::string date = trimmed(team.git(a, {"log", "-1", "--format=%as"}));
  EXPECT_EQ(log.out, "\xE2\x80\xA2 " + trimmed(team.git(a, {"log", "-1", "--format=%h"})) + "  " + date +
                         "  Add retry  (2 sessions: Retry failed requests)\n");
}

TEST(E2ETeam, HookFiringEveryTurnKeepsOneGrowingSession) {
  Team team;
  const std::string a = team.clone("a");
  const std::string log = team.base() + "/rollout.jsonl";
  Ran made = team.vorl(a, {"commit", "--allow-empty", "-m", "Work", "--prompt", "by hand"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string head = team.rev(a, "HEAD");
  std::vector<std::string> turns;
  for (const char* turn : {"first turn", "second turn", "third turn"}) {
    turns.push_back(turn);
    std::ofstream(log, std::ios::trunc) << codexLog("thread-7", turns);
    Ran cap = team.vorl(a, {"capture", "--transcript", log});
    ASSERT_EQ(cap.code, 0) << cap.err;
    const std::string note = team.note(a, head);
    EXPECT_EQ(count(note, "\"session_id\": \"thread-7\""), 1u) << note;
    EXPECT_EQ(count(note, "\"version\": 1,"), 2u) << note;
    EXPECT_TRUE(note.starts_with("{\n  \"version\": 1,\n  \"commit_sha\": \"" + head +
                                 "\",\n  \"message\": \"Work\",\n  "
                                 "\"prompt\": \"by hand\",\n"))
        << note;
  }
  const std::string note = team.note(a, head);
  EXPECT_NE(note.find("\"prompt\": \"first turn\\n\\nsecond turn\\n\\nthird turn\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"agent\": \"codex\""), std::string::npos);

  // The same transcript captured again changes nothing but the time; the
  // notes ref moves by one commit per capture only.
  const std::string before = team.rev(a, kRef);
  Ran again = team.vorl(a, {"capture", "--transcript", log});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(count(team.note(a, head), "\"version\": 1,"), 2u);
  EXPECT_EQ(trimmed(team.git(a, {"rev-list", "--count", before + ".." + kRef})), "1");
}

TEST(E2ETeam, TwoAgentsOnOneCommit) {
  Team team;
  const std::string a = team.clone("a");
  std::ofstream(team.base() + "/claude.jsonl") << claudeLog("c-1", {"write the parser"});
  std::ofstream(team.base() + "/codex.jsonl") << codexLog("x-1", {"review the parser"});
  ASSERT_EQ(team.vorl(a, {"capture", "--transcript", team.base() + "/claude.jsonl"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"capture", "--transcript", team.base() + "/codex.jsonl"}).code, 0);
  const std::string note = team.note(a, "HEAD");
  EXPECT_LT(note.find("\"agent\": \"claude-code\""), note.find("\"agent\": \"codex\"")) << note;
  Ran shown = team.vorl(a, {"show", "--no-diff"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(count(shown.out, "--- session "), 2u);
  EXPECT_EQ(shown.out.find("--- diff ---"), std::string::npos);
}

// After init, the notes of commits squashed in an interactive rebase are
// joined on the commit they became, and vorl reads the joined note.
TEST(E2ETeam, SquashInInteractiveRebase) {
  Team team;
  const std::string a = team.clone("a");
  for (const char* p : {"one", "two", "three"}) {
    std::ofstream(a + "/" + p + ".txt") << p << "\n";
    team.git(a, {"add", "."});
    Ran made = team.vorl(a, {"commit", "-m", std::string("Add ") + p, "--prompt", std::string("why ") + p});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  const std::string second = team.rev(a, "HEAD~1"), third = team.rev(a, "HEAD");
  // "pick one, pick two, fixup three".
  Ran rebased = team.gitRan(a, {"rebase", "-i", "HEAD~2"},
                            {.env = {"GIT_SEQUENCE_EDITOR=sed -i -e 2s/^pick/fixup/", "GIT_EDITOR=true"}});
  ASSERT_EQ(rebased.code, 0) << rebased.err;
  EXPECT_EQ(count(team.note(a, "HEAD"), "\"version\": 1,"), 2u) << team.note(a, "HEAD");
  Ran shown = team.vorl(a, {"show", "--no-diff"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("--- session 1 of 2 ---\ncommit:    " + second + "\n")) << shown.out;
  EXPECT_NE(shown.out.find("\n--- session 2 of 2 ---\ncommit:    " + third + "\n"), std::string::npos);
  Ran log = team.vorl(a, {"log", "-n", "1"});
  EXPECT_TRUE(trimmed(log.out).ends_with("  Add two  (2 sessions: why two)")) << log.out;
}

// --- vorl init.

TEST(E2ETeam, InitReplacesTheForcedRefspec) {
  Team team;
  const std::string a = team.clone("a", false);
  team.git(a, {"config", "--add", "remote.origin.fetch", kOldRefspec});
  Ran first = team.vorl(a, {"init"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string tracking = "+refs/notes/sessions*:refs/vorl/remotes/origin/sessions*";
  EXPECT_EQ(first.out,
            "removed the fetch refspec " + kOldRefspec +
                " of \"origin\": it replaced local sessions on every fetch\n"
                "configured refs/notes/sessions: session notes will survive amend/rebase and fetch from \"origin\" "
                "with " +
                tracking + "\nshare sessions with: vorl sync\n");
  EXPECT_EQ(team.git(a, {"config", "--get-all", "remote.origin.fetch"}),
            "+refs/heads/*:refs/remotes/origin/*\n" + tracking + "\n");

  Ran second = team.vorl(a, {"init"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out.substr(first.out.find('\n') + 1));
  EXPECT_EQ(team.git(a, {"config", "--get-all", "remote.origin.fetch"}),
            "+refs/heads/*:refs/remotes/origin/*\n" + tracking + "\n");

  team.git(a, {"remote", "add", "upstream", team.remote()});
  Ran other = team.vorl(a, {"init", "--remote", "upstream"});
  ASSERT_EQ(other.code, 0) << other.err;
  EXPECT_TRUE(other.out.ends_with("share sessions with: vorl sync --remote upstream\n")) << other.out;
}

// A fetch no longer touches the local notes: a note recorded and not yet
// shared stays, and the remote's notes wait in the tracking ref.
TEST(E2ETeam, FetchAfterALocalNote) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD~1", "b-1", {"from b"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  const std::string mine = team.rev(a, kRef);
  team.git(a, {"fetch", "-q"});
  EXPECT_EQ(team.rev(a, kRef), mine);
  EXPECT_EQ(team.rev(a, "refs/vorl/remotes/origin/sessions"), team.rev(team.remote(), kRef));
  // Pushing refs/notes/* never pushes the tracking ref.
  EXPECT_EQ(team.gitRan(team.remote(), {"for-each-ref", "refs/vorl"}).out, "");

  Ran synced = team.vorl(a, {"sync"});
  ASSERT_EQ(synced.code, 0) << synced.err;
  EXPECT_EQ(synced.out, syncLine("origin", 1, 1, 0));
  EXPECT_EQ(team.stored(a, "from a"), 1u);
  EXPECT_EQ(team.stored(a, "from b"), 1u);
  EXPECT_EQ(team.rev(team.remote(), kRef), team.rev(a, kRef));
  EXPECT_EQ(team.gitRan(team.remote(), {"for-each-ref", "refs/vorl"}).out, "");
}

// --- vorl sync.

TEST(E2ETeam, SyncBothWaysAndSettles) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"a on head"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD~1", "a-2", {"a on parent"}).code, 0);
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"b on head"}).code, 0);
  ASSERT_EQ(team.capture(b, "HEAD~2", "b-2", {"b on grandparent"}).code, 0);

  // The remote has no notes yet: they are created from a's.
  Ran first = team.vorl(a, {"sync"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, syncLine("origin", 0, 2, 0));
  EXPECT_EQ(team.rev(team.remote(), kRef), team.rev(a, kRef));

  // b holds a note on the same commit: the two are joined.
  Ran second = team.vorl(b, {"sync"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, syncLine("origin", 2, 2, 1));
  const std::string merged = team.rev(b, kRef);
  EXPECT_EQ(team.rev(team.remote(), kRef), merged);
  // A notes commit of both sides, so that the remote fast-forwarded.
  EXPECT_EQ(trimmed(team.git(b, {"log", "-1", "--format=%P", merged})).size(), 81u);
  const std::string head = team.rev(b, "HEAD");
  const std::string joined = team.note(b, head);
  EXPECT_LT(joined.find("b on head"), joined.find("a on head")) << joined;

  // a takes the remote's notes as they are: the same commit.
  Ran third = team.vorl(a, {"sync"});
  ASSERT_EQ(third.code, 0) << third.err;
  EXPECT_EQ(third.out, syncLine("origin", 2, 0, 0));
  EXPECT_EQ(team.rev(a, kRef), merged);
  EXPECT_EQ(team.notes(a), team.notes(b));

  // Nothing new: nothing changes, on either side.
  for (const std::string& dir : {a, b}) {
    Ran again = team.vorl(dir, {"sync"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, syncLine("origin", 0, 0, 0));
    EXPECT_EQ(team.rev(dir, kRef), merged);
    EXPECT_EQ(team.rev(team.remote(), kRef), merged);
  }

  // Every session exactly once everywhere.
  for (const std::string& dir : {a, b, team.remote()}) {
    for (const char* p : {"a on head", "a on parent", "b on head", "b on grandparent"}) {
      EXPECT_EQ(team.stored(dir, p), 1u) << dir << ": " << p;
    }
  }
}

TEST(E2ETeam, SyncIntoACloneWithoutNotes) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"shared"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  Ran taken = team.vorl(b, {"sync"});
  ASSERT_EQ(taken.code, 0) << taken.err;
  EXPECT_EQ(taken.out, syncLine("origin", 1, 0, 0));
  EXPECT_EQ(team.rev(b, kRef), team.rev(a, kRef));
}

TEST(E2ETeam, SyncWithoutPushAndWithAnotherRemote) {
  Team team;
  const std::string a = team.clone("a");
  team.git(a, {"remote", "add", "upstream", team.remote()});
  ASSERT_EQ(team.vorl(a, {"init", "--remote", "upstream"}).code, 0);
  const std::string b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"from b"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  const std::string remoteNotes = team.rev(team.remote(), kRef);
  ASSERT_EQ(team.capture(a, "HEAD~1", "a-1", {"from a"}).code, 0);

  Ran merged = team.vorl(a, {"sync", "--remote", "upstream", "--no-push"});
  ASSERT_EQ(merged.code, 0) << merged.err;
  EXPECT_EQ(merged.out, "merged from upstream: 1 session received, 0 commits merged, nothing pushed\n");
  EXPECT_EQ(team.stored(a, "from b"), 1u);
  EXPECT_EQ(team.stored(a, "from a"), 1u);
  EXPECT_EQ(team.rev(team.remote(), kRef), remoteNotes);
  EXPECT_NE(team.rev(a, "refs/vorl/remotes/upstream/sessions"), "");

  Ran pushed = team.vorl(a, {"sync", "--remote", "upstream"});
  ASSERT_EQ(pushed.code, 0) << pushed.err;
  EXPECT_EQ(pushed.out, syncLine("upstream", 0, 1, 0));
  EXPECT_EQ(team.rev(team.remote(), kRef), team.rev(a, kRef));

  Ran unknown = team.vorl(a, {"sync", "--remote", "nowhere"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(unknown.err.starts_with("vorl sync: ")) << unknown.err;
  EXPECT_EQ(count(unknown.err, "\n"), 1u) << unknown.err;
}

TEST(E2ETeam, PushRefusedByAHook) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"from b"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  const std::string hook = team.remote() + "/hooks/pre-receive";
  std::ofstream(hook) << "#!/bin/sh\necho 'notes are frozen today' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  const std::string remoteNotes = team.rev(team.remote(), kRef);

  Ran refused = team.vorl(a, {"sync"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(count(refused.err, "\n"), 1u) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("vorl sync: push to origin refused: ")) << refused.err;
  EXPECT_NE(refused.err.find("pre-receive hook declined"), std::string::npos) << refused.err;
  // Merged locally, never lost; the remote unchanged.
  EXPECT_EQ(team.stored(a, "from a"), 1u);
  EXPECT_EQ(team.stored(a, "from b"), 1u);
  EXPECT_EQ(team.rev(team.remote(), kRef), remoteNotes);

  fs::remove(hook);
  Ran later = team.vorl(a, {"sync"});
  ASSERT_EQ(later.code, 0) << later.err;
  EXPECT_EQ(later.out, syncLine("origin", 0, 1, 0));
  EXPECT_EQ(team.rev(team.remote(), kRef), team.rev(a, kRef));
}

TEST(E2ETeam, UnreachableRemote) {
  Team team;
  const std::string a = team.clone("a");
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"kept"}).code, 0);
  const std::string mine = team.rev(a, kRef);
  team.git(a, {"remote", "set-url", "origin", team.base() + "/gone.git"});
  Ran r = team.vorl(a, {"sync"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("vorl sync: fetch from origin failed: ")) << r.err;
  EXPECT_NE(r.err.find("gone.git"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  EXPECT_EQ(team.rev(a, kRef), mine);

  // A misspelt remote is said in the user's words.
  Ran misspelt = team.vorl(a, {"sync", "--remote", "origni"});
  EXPECT_EQ(misspelt.code, 1);
  EXPECT_EQ(misspelt.err, "vorl sync: remote 'origni' does not exist\n");
}

// A note that vorl cannot read, written by other means, is kept as it
// stands beside the local sessions and reported; nothing is dropped.
// Plain notes are text: sync joins them with the sessions line by line, and
// warns of nothing.
TEST(E2ETeam, RemoteNotesOfPlainText) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  team.git(b, {"notes", "--ref=" + kRef, "add", "-m", "not a session", "HEAD"});
  team.git(b, {"notes", "--ref=" + kRef, "add", "-m", "also not one", "HEAD~1"});
  team.git(b, {"push", "-q", "origin", kRef});
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"valid"}).code, 0);
  const std::string head = team.rev(a, "HEAD"), parent = team.rev(a, "HEAD~1");

  Ran r = team.vorl(a, {"sync"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, syncLine("origin", 0, 1, 1));
  EXPECT_EQ(r.err, "");
  const std::string joined = team.note(a, head);
  EXPECT_NE(joined.find("\"prompt\": \"valid\""), std::string::npos) << joined;
  EXPECT_TRUE(joined.ends_with("}\n\nnot a session\n")) << joined;
  EXPECT_EQ(team.note(a, parent), "also not one\n");
  EXPECT_EQ(team.rev(team.remote(), kRef), team.rev(a, kRef));

  // The next sync, on either side, changes nothing.
  const std::string settled = team.rev(a, kRef);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  EXPECT_EQ(team.rev(team.remote(), kRef), settled);
  EXPECT_EQ(team.rev(a, kRef), settled);
  EXPECT_EQ(team.rev(b, kRef), settled);
}

// A plain note whose words a session on the other side quotes is not taken
// for part of that session: both reach every side.
TEST(E2ETeam, PlainNoteBesideASessionThatQuotesIt) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"please fix the flaky test"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  team.git(a, {"notes", "--ref=" + kRef, "add", "-m", "flaky test", "HEAD"});
  Ran r = team.vorl(a, {"sync"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, syncLine("origin", 1, 0, 1));
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  for (const std::string& dir : {a, b, team.remote()}) {
    const std::string note = team.note(dir, "HEAD");
    EXPECT_EQ(team.stored(dir, "please fix the flaky test"), 1u) << dir;
    EXPECT_TRUE(note.ends_with("}\n\nflaky test\n")) << dir << ": " << note;
  }

  // The other way round: a remote's "LGTM" survives the writer's own sync.
  team.git(b, {"notes", "--ref=" + kRef, "add", "-m", "LGTM", "HEAD~1"});
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD~1", "a-1", {"LGTM please"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  for (const std::string& dir : {a, b, team.remote()}) {
    EXPECT_TRUE(team.note(dir, "HEAD~1").ends_with("}\n\nLGTM\n")) << dir << ": " << team.note(dir, "HEAD~1");
    EXPECT_EQ(team.stored(dir, "LGTM please"), 1u) << dir;
  }
}

// `git notes append` adds a line of text to a noted commit; the sessions stay
// readable and searchable, and no number of captures and syncs doubles them.
TEST(E2ETeam, AppendedLineNeverHidesOrDoublesSessions) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b"), c = team.clone("c");
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"first session"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  team.git(a, {"notes", "--ref=" + kRef, "append", "-m", "reviewed by bob", "HEAD"});
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& dir : {b, c}) {
      ASSERT_EQ(team.vorl(dir, {"sync"}).code, 0);
      ASSERT_EQ(team.capture(dir, "HEAD", fs::path(dir).filename().string() + "-1", {"more from " + dir}).code, 0);
      ASSERT_EQ(team.vorl(dir, {"sync"}).code, 0);
    }
    ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  }
  for (const std::string& dir : {a, b, c, team.remote()}) {
    EXPECT_EQ(team.stored(dir, "first session"), 1u) << dir;
    EXPECT_EQ(count(team.note(dir, "HEAD"), "reviewed by bob"), 1u) << dir;
  }
  Ran shown = team.vorl(b, {"show", "--no-diff", "HEAD"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(count(shown.out, "--- session "), 3u) << shown.out;
  EXPECT_TRUE(shown.out.ends_with("\n--- note text ---\nreviewed by bob\n")) << shown.out;
  Ran found = team.vorl(b, {"search", "first session"});
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(found.err, "");
  Ran text = team.vorl(b, {"search", "--json", "reviewed by"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("\"fields\":[\"text\"]"), std::string::npos) << text.out;
}

// A session another tool wrote with CRLF line ends is the same session as
// its copy without them: captures and syncs never double it.
TEST(E2ETeam, SessionWithCrlfLineEndsIsNotDoubled) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  std::string crlf =
      "{\r\n  \"version\": 1,\r\n  \"commit_sha\": \"\",\r\n  \"message\": \"m\",\r\n"
      "  \"prompt\": \"from another tool\",\r\n  \"author\": \"\",\r\n"
      "  \"timestamp\": \"2026-01-02T03:04:05Z\"\r\n}\r\n";
  std::ofstream(team.base() + "/crlf.json", std::ios::binary) << crlf;
  const std::string blob = trimmed(team.git(a, {"hash-object", "-w", team.base() + "/crlf.json"}));
  team.git(a, {"notes", "--ref=" + kRef, "add", "-C", blob, "HEAD"});
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(team.capture(b, "HEAD", "b-" + std::to_string(round), {"b round " + std::to_string(round)}).code, 0);
    ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
    ASSERT_EQ(team.capture(a, "HEAD", "a-" + std::to_string(round), {"a round " + std::to_string(round)}).code, 0);
    ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  }
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  for (const std::string& dir : {a, b, team.remote()}) {
    EXPECT_EQ(count(team.note(dir, "HEAD"), "from another tool"), 1u) << dir << ": " << team.note(dir, "HEAD");
  }
}

// Plain git, and an old vorl whose fetch replaced the local notes, write
// notes meanwhile; sync still loses none of what the local ref holds.
TEST(E2ETeam, PlainGitAndOldVersionsMeanwhile) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b"), old = team.clone("old", false);
  team.git(old, {"config", "--add", "remote.origin.fetch", kOldRefspec});
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);

  // The old clone fetches (its forced refspec) and adds a note by hand.
  team.git(old, {"fetch", "-q"});
  team.git(old, {"notes", "--ref=" + kRef, "add", "-m", "{\"prompt\": \"by hand\"}", "HEAD~3"});
  team.git(old, {"push", "-q", "origin", kRef});

  // b adds a note with plain git and one with vorl, then syncs.
  team.git(b, {"notes", "--ref=" + kRef, "add", "-m", "{\"prompt\": \"plain b\"}", "HEAD~4"});
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"from b"}).code, 0);
  Ran r = team.vorl(b, {"sync"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  for (const std::string& dir : {a, b, team.remote()}) {
    EXPECT_EQ(team.stored(dir, "from a"), 1u) << dir;
    EXPECT_EQ(team.stored(dir, "from b"), 1u) << dir;
    EXPECT_NE(team.note(dir, team.rev(a, "HEAD~3")), "") << dir;
    EXPECT_NE(team.note(dir, team.rev(a, "HEAD~4")), "") << dir;
  }
}

// --- vorl carry.

// A feature branch of three noted commits (and one without a note) on top
// of main's history; returns the branch's base.
std::string featureBranch(const Team& team, const std::string& dir) {
  const std::string base = team.rev(dir, "HEAD");
  team.git(dir, {"checkout", "-q", "-b", "feature"});
  for (const char* p : {"alpha", "beta", "gamma", "plain"}) {
    std::ofstream(dir + "/" + p + ".txt") << p << "\n";
    team.git(dir, {"add", "."});
    if (std::string_view(p) == "plain") {
      team.git(dir, {"commit", "-q", "-m", "Add plain"});
    } else {
      Ran made = team.vorl(dir, {"commit", "-m", std::string("Add ") + p, "--prompt", std::string("why ") + p});
      EXPECT_EQ(made.code, 0) << made.err;
    }
  }
  // main moves on meanwhile.
  team.git(dir, {"checkout", "-q", "main"});
  std::ofstream(dir + "/other.txt") << "other\n";
  team.git(dir, {"add", "."});
  team.git(dir, {"commit", "-q", "-m", "Unrelated work"});
  return base;
}

TEST(E2ETeam, CarryAcrossASquashMerge) {
  Team team;
  const std::string a = team.clone("a");
  const std::string base = featureBranch(team, a);
  team.git(a, {"merge", "-q", "--squash", "feature"});
  team.git(a, {"commit", "-q", "-m", "Feature (#12)"});
  const std::string merge = team.rev(a, "HEAD");

  Ran carried = team.vorl(a, {"carry", base + "..feature", "--onto", merge});
  ASSERT_EQ(carried.code, 0) << carried.err;
  EXPECT_EQ(carried.out, "carried 3 sessions onto 1 commit\n");
  const std::string note = team.note(a, merge);
  EXPECT_EQ(count(note, "\"version\": 1,"), 3u) << note;
  for (const char* p : {"alpha", "beta", "gamma"}) {
    const std::string from =
        trimmed(team.git(a, {"log", "-1", "--format=%H", "--grep=^Add " + std::string(p), "feature"}));
    const std::size_t at = note.find("\"commit_sha\": \"" + from + "\"");
    ASSERT_NE(at, std::string::npos) << p << ": " << note;
    EXPECT_NE(note.find("\"prompt\": \"why " + std::string(p) + "\"", at), std::string::npos) << p;
  }
  EXPECT_LT(note.find("why alpha"), note.find("why gamma"));

  // Again: nothing changes, not even the notes ref.
  const std::string before = team.rev(a, kRef);
  Ran again = team.vorl(a, {"carry", "--onto", merge, base + "..feature"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "carried 0 sessions onto 0 commits\n");
  EXPECT_EQ(team.rev(a, kRef), before);

  // show says where each session came from and shows the merge's diff.
  Ran shown = team.vorl(a, {"show", merge});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(count(shown.out, "--- session "), 3u);
  EXPECT_NE(shown.out.find("--- diff ---\ncommit " + merge), std::string::npos) << shown.out;
}

TEST(E2ETeam, CarryAcrossARebaseMerge) {
  Team team;
  const std::string a = team.clone("a");
  const std::string base = featureBranch(team, a);
  const std::string onto = team.rev(a, "main");
  // Rebase and merge: the branch's commits replayed on main, one by one;
  // the second is changed on the way, so that it no longer pairs.
  for (const char* p : {"alpha", "beta", "gamma", "plain"}) {
    const std::string from =
        trimmed(team.git(a, {"log", "-1", "--format=%H", "--grep=^Add " + std::string(p), "feature"}));
    team.git(a, {"cherry-pick", from});
    if (std::string_view(p) == "beta") {
      std::ofstream(a + "/beta.txt") << "beta, changed\n";
      team.git(a, {"commit", "-q", "-a", "--amend", "--no-edit"});
    }
  }
  const std::string alpha = team.rev(a, "HEAD~3"), gamma = team.rev(a, "HEAD~1");
  const std::string oldBeta = trimmed(team.git(a, {"log", "-1", "--format=%H", "--grep=^Add beta", "feature"}));

  // A commit whose sessions find no twin is left behind: said, and the
  // command fails.
  const std::string notCarried =
      "vorl carry: 1 commit's note was not carried: no commit of " + onto + "..main makes the same change\n";
  Ran carried = team.vorl(a, {"carry", base + "..feature", "--pair", onto + "..main"});
  ASSERT_EQ(carried.code, 1) << carried.err;
  EXPECT_EQ(carried.err, notCarried);
  EXPECT_EQ(carried.out, "carried 2 sessions onto 2 commits\nnot paired: " + oldBeta.substr(0, 12) + " Add beta\n");
  EXPECT_NE(team.note(a, alpha).find("\"prompt\": \"why alpha\""), std::string::npos);
  EXPECT_NE(team.note(a, gamma).find("\"prompt\": \"why gamma\""), std::string::npos);
  EXPECT_EQ(team.note(a, "HEAD~2"), "");  // beta's twin
  EXPECT_EQ(team.note(a, "HEAD"), "");    // plain has no session

  const std::string before = team.rev(a, kRef);
  Ran again = team.vorl(a, {"carry", base + "..feature", "--pair", onto + "..main"});
  ASSERT_EQ(again.code, 1) << again.err;
  EXPECT_EQ(again.err, notCarried);
  EXPECT_EQ(again.out, "carried 0 sessions onto 0 commits\nnot paired: " + oldBeta.substr(0, 12) + " Add beta\n");
  EXPECT_EQ(team.rev(a, kRef), before);
}

// Every session and every line of text of the source notes is carried, onto
// a target note of any content.
TEST(E2ETeam, CarryTakesTextAndJoinsAnyNote) {
  Team team;
  const std::string a = team.clone("a");
  const std::string base = featureBranch(team, a);
  const std::string alpha = trimmed(team.git(a, {"log", "-1", "--format=%H", "--grep=^Add alpha", "feature"}));
  team.git(a, {"notes", "--ref=" + kRef, "append", "-m", "reviewed by bob", alpha});
  team.git(a, {"merge", "-q", "--squash", "feature"});
  team.git(a, {"commit", "-q", "-m", "Feature (#12)"});
  const std::string merge = team.rev(a, "HEAD");
  team.git(a, {"notes", "--ref=" + kRef, "add", "-m", "{\"prompt\": 1}", merge});

  Ran carried = team.vorl(a, {"carry", base + "..feature", "--onto", merge});
  ASSERT_EQ(carried.code, 0) << carried.err;
  EXPECT_EQ(carried.out, "carried 3 sessions and 1 line of note text onto 1 commit\n");
  EXPECT_EQ(carried.err, "");
  const std::string note = team.note(a, merge);
  for (const char* p : {"why alpha", "why beta", "why gamma", "reviewed by bob", "{\"prompt\": 1}"}) {
    EXPECT_EQ(count(note, p), 1u) << p << ": " << note;
  }
  Ran again = team.vorl(a, {"carry", base + "..feature", "--onto", merge});
  EXPECT_EQ(again.out, "carried 0 sessions onto 0 commits\n");
}

TEST(E2ETeam, CarryRefusesWhatItCannotDo) {
  Team team;
  const std::string a = team.clone("a");
  for (const Args& args : std::vector<Args>{
           {"carry", "HEAD~1..HEAD"},
           {"carry", "HEAD~1..HEAD", "--onto", "HEAD", "--pair", "HEAD~1..HEAD"},
           {"carry", "--onto", "HEAD"},
           {"carry", "HEAD~1..HEAD", "--onto", "no-such-commit"},
       }) {
    Ran r = team.vorl(a, args);
    EXPECT_NE(r.code, 0) << args[1];
    EXPECT_TRUE(r.err.starts_with("vorl carry: ") || r.code == 2) << r.err;
  }
}

// --- Reliability.

// Four clones capture and sync at once, ten rounds, each clone's capture
// running beside its own sync; then each syncs once more in turn. Every
// session is on every clone and on the remote, once.
TEST(E2ETeam, FourClonesTenRounds) {
  Team team;
  std::vector<std::string> clones;
  for (int i = 0; i < 4; ++i) clones.push_back(team.clone("c" + std::to_string(i)));
  std::vector<std::string> prompts;
  for (int round = 0; round < 10; ++round) {
    std::vector<Ran> caps(4), syncs(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i, round] {
        const std::string tag = "c" + std::to_string(i) + "r" + std::to_string(round);
        // Rounds share commits, so notes of one commit meet from every side.
        caps[i] = team.capture(clones[i], "HEAD~" + std::to_string((round + i) % 5), tag, {"prompt " + tag});
      });
      threads.emplace_back([&, i] { syncs[i] = team.vorl(clones[i], {"sync"}, {.timeoutMs = 120000}); });
      prompts.push_back("prompt c" + std::to_string(i) + "r" + std::to_string(round));
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(caps[i].code, 0) << round << "/" << i << ": " << caps[i].err;
      ASSERT_EQ(syncs[i].code, 0) << round << "/" << i << ": " << syncs[i].err;
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& dir : clones) ASSERT_EQ(team.vorl(dir, {"sync"}).code, 0);
  }
  std::vector<std::string> everywhere = clones;
  everywhere.push_back(team.remote());
  for (const std::string& dir : everywhere) {
    for (const std::string& p : prompts) EXPECT_EQ(team.stored(dir, p), 1u) << dir << ": " << p;
  }
  for (const std::string& dir : clones) EXPECT_EQ(team.rev(dir, kRef), team.rev(team.remote(), kRef)) << dir;
}

// A git in front of the real one that counts its runs (under a lock: sync
// runs two at once) and, at run STOP_AT, kills its caller (vorl) with
// SIGKILL once the real git has finished. While a run goes on, a file
// GIT_STEPS.run.<pid> says so: a git that vorl started goes on after vorl
// is killed, as it would in real life, and the test waits for it.
std::string stoppingGit(const Team& team) {
  Ran which = team.exec("sh", {"-c", "command -v git"});
  const std::string real = trimmed(which.out);
  const std::string bin = team.base() + "/stop-bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/git") << "#!/bin/sh\n"
                                 "touch \"$GIT_STEPS.run.$$\"\n"
                                 "n=$(flock \"$GIT_STEPS.lock\" sh -c "
                                 "'n=$(($(cat \"$0\" 2>/dev/null || echo 0) + 1)); echo $n > \"$0\"; echo $n' "
                                 "\"$GIT_STEPS\")\n"
                                 "\"" +
                                     real +
                                     "\" \"$@\"\n"
                                     "status=$?\n"
                                     "if [ \"$n\" = \"$STOP_AT\" ]; then kill -9 $PPID; fi\n"
                                     "rm -f \"$GIT_STEPS.run.$$\"\n"
                                     "exit $status\n";
  fs::permissions(bin + "/git", fs::perms::owner_all);
  return bin;
}

// Whether a run of the stopping git is still going on.
bool running(const std::string& steps) {
  const fs::path dir = fs::path(steps).parent_path();
  const std::string prefix = fs::path(steps).filename().string() + ".run.";
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Kills the sync after each of its git steps in turn. Each time, the local
// notes and the remote's hold their old value or the merged one, and the
// next sync completes with the merged notes.
TEST(E2ETeam, SyncKilledAfterEachGitStep) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD", "b-1", {"from b"}).code, 0);
  ASSERT_EQ(team.capture(b, "HEAD~1", "b-2", {"b again"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD~2", "a-2", {"a again"}).code, 0);
  const std::string oldLocal = team.rev(a, kRef), oldRemote = team.rev(team.remote(), kRef);
  const auto oldLocalNotes = team.notes(a), oldRemoteNotes = team.notes(team.remote());
  const auto reset = [&] {
    team.git(a, {"update-ref", kRef, oldLocal});
    team.git(team.remote(), {"update-ref", kRef, oldRemote});
    team.gitRan(a, {"update-ref", "-d", "refs/vorl/remotes/origin/sessions"});
  };

  // The whole sync once, through the counting git, for its number of steps
  // and the merged notes.
  const std::string bin = stoppingGit(team);
  const std::string steps = team.base() + "/steps";
  const std::string path = bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  Ran whole = team.vorl(a, {"sync"}, {.env = {"PATH=" + path, "GIT_STEPS=" + steps, "STOP_AT=0"}});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const int total = std::stoi(team.exec("cat", {steps}).out);
  const auto merged = team.notes(a);
  ASSERT_EQ(merged.size(), 3u);
  ASSERT_GT(total, 2);

  for (int stop = 1; stop <= total; ++stop) {
    reset();
    fs::remove(steps);
    Ran killed =
        team.vorl(a, {"sync"}, {.env = {"PATH=" + path, "GIT_STEPS=" + steps, "STOP_AT=" + std::to_string(stop)}});
    EXPECT_EQ(killed.code, -1) << "step " << stop << ": " << killed.out << killed.err;
    // The git runs it left behind finish first (at most a minute).
    for (int wait = 0; wait < 600 && running(steps); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(running(steps)) << "step " << stop;
    const auto local = team.notes(a), remote = team.notes(team.remote());
    EXPECT_TRUE(local == oldLocalNotes || local == merged) << "local after step " << stop;
    EXPECT_TRUE(remote == oldRemoteNotes || remote == merged) << "remote after step " << stop;

    Ran next = team.vorl(a, {"sync"});
    ASSERT_EQ(next.code, 0) << "after step " << stop << ": " << next.err;
    EXPECT_EQ(team.notes(a), merged) << "after step " << stop;
    EXPECT_EQ(team.notes(team.remote()), merged) << "after step " << stop;
    // Nothing of the killed run is left behind.
    EXPECT_EQ(team.git(a, {"for-each-ref", "--format=%(refname)", "refs/notes/", "refs/vorl/scratch/"}), kRef + "\n")
        << "after step " << stop;
  }
}

// --- git beside vorl: rewrites, fetches, locks and refspecs.

// Captures onto an old commit while git amends and rebases the newest ones
// over and over in the same clone: every capture that reported success is
// stored once, and the notes of the rewritten commits follow them.
TEST(E2ETeam, CapturesRacingAmendAndRebase) {
  Team team;
  const std::string a = team.clone("a");
  ASSERT_EQ(team.capture(a, "HEAD", "head", {"on the head"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD~1", "below", {"below the head"}).code, 0);
  const std::string old = team.rev(a, "HEAD~3");

  std::atomic<bool> done{false};
  std::vector<std::string> stored;
  std::thread captures([&] {
    for (int i = 0; i < 12; ++i) {
      const std::string prompt = "capture " + std::to_string(i);
      if (team.capture(a, old, "c" + std::to_string(i), {prompt}).code == 0) stored.push_back(prompt);
    }
    done = true;
  });
  int rewrites = 0;
  for (; !done; ++rewrites) {
    const Args rewrite = rewrites % 2 == 0 ? Args{"commit", "-q", "--amend", "--allow-empty", "--no-edit"}
                                           : Args{"rebase", "-q", "--force-rebase", "HEAD~2"};
    Ran r = team.gitRan(a, rewrite);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  captures.join();
  EXPECT_GT(rewrites, 4);
  EXPECT_EQ(stored.size(), 12u);
  for (const std::string& prompt : stored) EXPECT_EQ(team.stored(a, prompt), 1u) << prompt;
  EXPECT_EQ(count(team.note(a, "HEAD"), "\"prompt\": \"on the head\","), 1u);
  EXPECT_EQ(count(team.note(a, "HEAD~1"), "\"prompt\": \"below the head\","), 1u);
}

// Two syncs in one clone and a plain `git fetch` of the same remote at
// once, round after round: the syncs wait for each other and for git, and
// every session reaches both sides.
TEST(E2ETeam, TwoSyncsAndAFetchAtOnce) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  for (int round = 0; round < 6; ++round) {
    const std::string n = std::to_string(round);
    ASSERT_EQ(team.capture(a, "HEAD~" + std::to_string(round % 4), "a" + n, {"a " + n}).code, 0);
    ASSERT_EQ(team.capture(b, "HEAD~" + std::to_string(round % 3), "b" + n, {"b " + n}).code, 0);
    ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
    Ran first, second;
    std::thread one([&] { first = team.vorl(a, {"sync"}); });
    std::thread two([&] { second = team.vorl(a, {"sync"}); });
    team.gitRan(a, {"fetch", "-q", "origin"});
    one.join();
    two.join();
    EXPECT_EQ(first.code, 0) << "round " << round << ": " << first.err;
    EXPECT_EQ(second.code, 0) << "round " << round << ": " << second.err;
  }
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  for (int round = 0; round < 6; ++round) {
    for (const std::string& dir : {a, b, team.remote()}) {
      EXPECT_EQ(team.stored(dir, "a " + std::to_string(round)), 1u) << dir << " " << round;
      EXPECT_EQ(team.stored(dir, "b " + std::to_string(round)), 1u) << dir << " " << round;
    }
  }
}

// A lock that stays held (a crashed git left it) fails the note, not the
// commit: the message names the lock with git's advice, and where the
// session is kept, with the command that attaches it.
TEST(E2ETeam, CommitUnderAStaleLockSaysWhereTheSessionIs) {
  Team team;
  const std::string a = team.clone("a");
  const std::string lock = a + "/.git/refs/notes/sessions.lock";
  fs::create_directories(a + "/.git/refs/notes");
  std::ofstream(lock) << "";
  Ran r = team.vorl(a, {"commit", "--allow-empty", "-m", "Locked", "--prompt", "why locked"});
  fs::remove(lock);
  EXPECT_EQ(r.code, 1);
  const std::string sha = team.rev(a, "HEAD");
  EXPECT_TRUE(r.err.starts_with("vorl commit: committed " + sha + " but failed to attach session note: ")) << r.err;
  EXPECT_NE(r.err.find("sessions.lock': File exists."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("remove the file manually to continue."), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  const std::string saved = a + "/.git/vorl-session-" + sha.substr(0, 12) + ".json";
  const std::string attach = "git notes --ref=refs/notes/sessions append -F " + saved + " " + sha.substr(0, 12);
  EXPECT_TRUE(r.err.ends_with("; the session is saved in " + saved + " (attach it with: " + attach + ")\n")) << r.err;
  Ran attached = team.exec("sh", {"-c", "cd " + a + " && " + attach});
  ASSERT_EQ(attached.code, 0) << attached.err;
  EXPECT_EQ(team.stored(a, "why locked"), 1u);
}

// The common recipe for sharing notes, "+refs/notes/*:refs/notes/*", made
// every fetch replace the local sessions: init keeps the notes ref out of
// it, fetches leave the local sessions alone, and sync sends them.
TEST(E2ETeam, InitKeepsTheSessionsOutOfTheGenericNotesRefspec) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b", false);
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  team.git(b, {"config", "--add", "remote.origin.fetch", "+refs/notes/*:refs/notes/*"});
  Ran init = team.vorl(b, {"init"});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_TRUE(
      init.out.starts_with("kept refs/notes/sessions out of the fetch refspec +refs/notes/*:refs/notes/* of "
                           "\"origin\": it replaced local sessions on every fetch\n"))
      << init.out;
  ASSERT_EQ(team.capture(b, "HEAD~1", "b-1", {"from b"}).code, 0);
  const std::string mine = team.rev(b, kRef);
  team.git(b, {"fetch", "-q"});
  EXPECT_EQ(team.rev(b, kRef), mine);
  Ran synced = team.vorl(b, {"sync"});
  ASSERT_EQ(synced.code, 0) << synced.err;
  EXPECT_EQ(synced.out, syncLine("origin", 1, 1, 0));
  EXPECT_EQ(team.stored(team.remote(), "from b"), 1u);
}

// A forced refspec in the user's own configuration is not init's to
// change: it says so in one line, with the command that fixes it, and
// succeeds; the command works.
TEST(E2ETeam, InitReportsAForcedRefspecInTheGlobalConfiguration) {
  Team team;
  const std::string a = team.clone("a", false);
  team.exec("git", {"config", "--global", "--add", "remote.origin.fetch", kOldRefspec});
  Ran init = team.vorl(a, {"init"});
  ASSERT_EQ(init.code, 0) << init.err;
  const std::string global = team.base() + "/home/.gitconfig";
  const std::string fix =
      "git config --file " + global + " --fixed-value --unset-all remote.origin.fetch " + kOldRefspec;
  EXPECT_EQ(init.err, "vorl init: the fetch refspec " + kOldRefspec + " of \"origin\" in " + global +
                          " replaces local sessions on every fetch; fix it with: " + fix + "\n");
  EXPECT_TRUE(init.out.starts_with("configured refs/notes/sessions: ")) << init.out;
  ASSERT_EQ(team.exec("sh", {"-c", fix}).code, 0);
  Ran again = team.vorl(a, {"init"});
  EXPECT_EQ(again.err, "");
}

// git's own cause of a failed fetch or push is kept, on one line under the
// command that failed: ssh's error, a refusing pre-push hook's output.
TEST(E2ETeam, FailedFetchAndPushKeepGitsCause) {
  Team team;
  const std::string a = team.clone("a");
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  team.git(a, {"remote", "add", "far", "ssh://git.example.invalid/team.git"});
  Ran far = team.vorl(a, {"sync", "--remote", "far"},
                      {.env = {"GIT_SSH_COMMAND=echo 'ssh: connect to host git.example.invalid port 22: Connection "
                               "refused' >&2; exit 255; :"}});
  EXPECT_EQ(far.code, 1);
  EXPECT_EQ(far.err,
            "vorl sync: fetch from far failed: ssh: connect to host git.example.invalid port 22: Connection refused "
            "fatal: Could not read from remote repository.\n");

  const std::string hook = a + "/.git/hooks/pre-push";
  std::ofstream(hook) << "#!/bin/sh\necho 'policy: notes go out after review' >&2\nexit 1\n";
  fs::permissions(hook, fs::perms::owner_all);
  Ran refused = team.vorl(a, {"sync"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "vorl sync: push to origin failed: policy: notes go out after review error: failed to push some refs to '" +
                team.remote() + "'\n");
}

// --- Taking a session back.

// Whether every repository holds the prompts `kept` once each and `gone`
// nowhere, in its notes' bytes and in what show prints.
void expectEverywhere(const Team& team, const std::vector<std::string>& dirs, const std::string& commit,
                      const std::vector<std::string>& kept, const std::string& gone) {
  for (const std::string& dir : dirs) {
    const std::string note = team.note(dir, commit);
    EXPECT_EQ(count(note, gone), 0u) << dir << ":\n" << note;
    for (const std::string& p : kept) EXPECT_EQ(team.stored(dir, p), 1u) << dir << " " << p << ":\n" << note;
  }
}

// One clone forgets a session while another captures onto the same commit
// and a third, offline, still holds it; whatever order they sync in, twice
// over, the forgotten session is nowhere and every other one everywhere,
// once.
TEST(E2ETeam, ForgetTravelsWithEverySync) {
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto& order : orders) {
    Team team;
    const std::vector<std::string> clones = {team.clone("a"), team.clone("b"), team.clone("c")};
    const std::string& a = clones[0];
    ASSERT_EQ(team.capture(a, "HEAD", "leak", {"token sk-live-1 in here"}).code, 0);
    ASSERT_EQ(team.capture(a, "HEAD", "keep", {"keep this"}).code, 0);
    for (const std::string& c : clones) ASSERT_EQ(team.vorl(c, {"sync"}).code, 0);
    const std::string head = team.rev(a, "HEAD");

    Ran dry = team.vorl(a, {"forget", "HEAD", "--session", "1", "--dry-run"});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "would forget session 1 of " + head.substr(0, 12) + ": token sk-live-1 in here\n");
    ASSERT_GT(count(team.note(a, head), "sk-live-1"), 0u);

    Ran forgot = team.vorl(a, {"forget", "HEAD", "--session-id", "leak"});
    ASSERT_EQ(forgot.code, 0) << forgot.err;
    EXPECT_EQ(forgot.out,
              "forgot 1 session of " + head.substr(0, 12) + "; vorl sync takes it out of the remote and every clone\n");
    ASSERT_EQ(team.capture(clones[1], "HEAD", "later", {"captured meanwhile"}).code, 0);

    std::vector<std::string> all = clones;
    all.push_back(team.remote());
    for (int round = 0; round < 2; ++round) {
      for (const int i : order) {
        Ran r = team.vorl(clones[i], {"sync"});
        ASSERT_EQ(r.code, 0) << r.err;
      }
    }
    expectEverywhere(team, all, head, {"keep this", "captured meanwhile"}, "sk-live-1");
    for (const std::string& c : clones) {
      Ran shown = team.vorl(c, {"show", "--no-diff", "HEAD"});
      EXPECT_EQ(count(shown.out, "sk-live-1") + count(shown.out, "forgotten session"), 0u) << shown.out;
      EXPECT_EQ(count(shown.out, "--- session "), 2u) << shown.out;
      Ran found = team.vorl(c, {"search", "sk-live-1"});
      EXPECT_EQ(count(found.out, "sk-live-1"), 0u) << found.out;
    }
  }
}

TEST(E2ETeam, ForgetSaysWhatItCannotDo) {
  Team team;
  const std::string a = team.clone("a");
  ASSERT_EQ(team.capture(a, "HEAD", "one", {"first"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD", "two", {"second"}).code, 0);
  const std::string at = team.rev(a, "HEAD").substr(0, 12);
  struct Case {
    Args args;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"forget", "HEAD"},
       1,
       "vorl forget: the note of HEAD holds 2 sessions; say which with --session N, --session-id ID or --all\n"},
      {{"forget", "HEAD", "--session", "3"}, 1, "vorl forget: the note of HEAD has no session 3 (it holds 2)\n"},
      {{"forget", "HEAD", "--session-id", "none"},
       1,
       "vorl forget: the note of HEAD holds no session with id \"none\"\n"},
      {{"forget", "HEAD~1"}, 1, "vorl forget: no session recorded for HEAD~1\n"},
      {{"forget", "HEAD", "--all", "--session", "1"},
       2,
       "vorl forget: give one of --session, --session-id and --all\n"},
  };
  for (const Case& c : cases) {
    Ran r = team.vorl(a, c.args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  Ran all = team.vorl(a, {"forget", "HEAD", "--all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "forgot 2 sessions of " + at + "; vorl sync takes them out of the remote and every clone\n");
  // The note stays, holding the two removals and nothing of the sessions.
  const std::string note = team.note(a, "HEAD");
  EXPECT_EQ(count(note, "forgotten session sha256:"), 2u) << note;
  EXPECT_EQ(count(note, "first") + count(note, "second"), 0u) << note;
  Ran log = team.vorl(a, {"log", "-n", "1"});
  EXPECT_EQ(count(log.out, "first"), 0u) << log.out;
}

// Every object that a notes ref of the repository reaches holds no `text`:
// commits, trees and blobs, read with git itself.
void expectUnreachable(const Team& team, const std::string& dir, const std::string& text) {
  const std::string refs = team.git(dir, {"for-each-ref", "--format=%(refname)", "refs/notes", "refs/vorl"});
  Args walk = {"rev-list", "--objects"};
  for (const std::string& r : lines(refs)) {
    if (!r.empty()) walk.push_back(r);
  }
  if (walk.size() == 2) return;
  std::string names;
  for (const std::string& l : lines(team.git(dir, walk))) {
    if (!l.empty()) names += l.substr(0, 40) + "\n";
  }
  Ran objects = team.gitRan(dir, {"cat-file", "--batch"}, {.input = names});
  ASSERT_EQ(objects.code, 0) << objects.err;
  EXPECT_EQ(count(objects.out, text), 0u) << dir;
  EXPECT_GT(objects.out.size(), 0u) << dir;
}

// A token in sessions on 50 commits: redacted, purged, and every clone
// synced; the token is in no object any notes ref reaches, on the remote or
// on any clone, and every session is still there.
TEST(E2ETeam, RedactAndPurgeLeaveTheTokenNowhere) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b"), c = team.clone("c");
  for (int i = 0; i < 45; ++i) {
    std::ofstream(a + "/g" + std::to_string(i)) << i << "\n";
    team.git(a, {"add", "."});
    team.git(a, {"commit", "-q", "-m", "work " + std::to_string(i)});
  }
  team.git(a, {"push", "-q", "origin", "main"});
  for (int i = 0; i < 50; ++i) {
    const std::string rev = "HEAD~" + std::to_string(i);
    ASSERT_EQ(team.capture(a, rev, "s" + std::to_string(i), {"use tok-9f8e7d on step " + std::to_string(i)}).code, 0);
  }
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  for (const std::string& d : {b, c}) {
    team.git(d, {"pull", "-q", "origin", "main"});
    ASSERT_EQ(team.vorl(d, {"sync"}).code, 0);
  }
  // b records a session of its own that a's purge does not know of.
  ASSERT_EQ(team.capture(b, "HEAD", "b-own", {"b's own session"}).code, 0);

  Ran dry = team.vorl(a, {"redact", "--literal", "tok-9f8e7d", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_TRUE(dry.out.ends_with("would redact 50 sessions on 50 commits\n")) << dry.out;
  Ran redacted = team.vorl(a, {"redact", "--regex", "tok-[0-9a-f]+"});
  ASSERT_EQ(redacted.code, 0) << redacted.err;
  EXPECT_TRUE(redacted.out.starts_with("redacted 50 sessions on 50 commits")) << redacted.out;
  Ran purged = team.vorl(a, {"purge"});
  ASSERT_EQ(purged.code, 0) << purged.err;
  EXPECT_TRUE(purged.out.starts_with("purged the notes' history on origin and here: 50 notes kept")) << purged.out;
  EXPECT_NE(purged.out.find("teammates: run vorl sync"), std::string::npos) << purged.out;
  // Purged already: a second purge changes nothing.
  Ran again = team.vorl(a, {"purge"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "nothing to purge: the notes' history holds no forgotten session\n");

  for (int round = 0; round < 2; ++round) {
    for (const std::string& d : {c, b, a}) {
      Ran r = team.vorl(d, {"sync"});
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
  for (const std::string& d : {team.remote(), a, b, c}) {
    expectUnreachable(team, d, "tok-9f8e7d");
    EXPECT_EQ(team.stored(d, "use [REDACTED:regex] on step 7"), 1u) << d;
    EXPECT_EQ(team.stored(d, "b's own session"), 1u) << d;
    std::size_t sessions = 0;
    for (const auto& [commit, note] : team.notes(d)) sessions += count(note, "\"prompt\": ");
    EXPECT_EQ(sessions, 51u) << d;
  }
}

// The remote moves between the purge's read and its push (a pre-push hook
// pushes another clone's notes first): the lease fails, the remote keeps
// what it holds, and the purge says so in one line.
TEST(E2ETeam, PurgeWhoseLeaseFailsChangesNothing) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(a, "HEAD", "x", {"secret tok-1234"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.capture(b, "HEAD~1", "y", {"b moves the remote"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"forget", "HEAD"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  const std::string hook = a + "/.git/hooks/pre-push";
  std::ofstream(hook) << "#!/bin/sh\ngit -C '" << b << "' push -q origin refs/notes/sessions:refs/notes/sessions\n"
                      << "rm -f \"$0\"\n";
  fs::permissions(hook, fs::perms::owner_all);
  // b's push must go through as a fast-forward: b joins a's notes first.
  ASSERT_EQ(team.vorl(b, {"sync", "--no-push"}).code, 0);
  const std::string moved = team.rev(b, kRef);

  Ran purged = team.vorl(a, {"purge"});
  EXPECT_EQ(purged.code, 1);
  EXPECT_EQ(purged.err,
            "vorl purge: the remote's notes moved since they were read; nothing was changed on origin: run vorl purge "
            "again\n");
  EXPECT_EQ(team.rev(team.remote(), kRef), moved);
  EXPECT_EQ(team.stored(team.remote(), "b moves the remote"), 1u);
  // Run again, it goes through and keeps b's session.
  Ran again = team.vorl(a, {"purge"});
  ASSERT_EQ(again.code, 0) << again.err;
  expectUnreachable(team, team.remote(), "tok-1234");
  EXPECT_EQ(team.stored(team.remote(), "b moves the remote"), 1u);
}

// Kills the purge after each of its git steps in turn: the notes here and on
// the remote hold every session that was not forgotten, and a purge run
// again completes, leaving the forgotten text unreachable.
TEST(E2ETeam, PurgeKilledAfterEachGitStep) {
  Team team;
  const std::string a = team.clone("a"), b = team.clone("b");
  ASSERT_EQ(team.capture(b, "HEAD~1", "b-1", {"from b"}).code, 0);
  ASSERT_EQ(team.vorl(b, {"sync"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD", "leak", {"leaked tok-5150"}).code, 0);
  ASSERT_EQ(team.capture(a, "HEAD", "a-1", {"from a"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"forget", "HEAD", "--session-id", "leak"}).code, 0);
  ASSERT_EQ(team.vorl(a, {"sync"}).code, 0);
  const std::string oldLocal = team.rev(a, kRef), oldRemote = team.rev(team.remote(), kRef);
  const std::string oldTracking = team.rev(a, "refs/vorl/remotes/origin/sessions");
  const auto reset = [&] {
    team.git(a, {"update-ref", kRef, oldLocal});
    team.git(team.remote(), {"update-ref", kRef, oldRemote});
    team.git(a, {"update-ref", "refs/vorl/remotes/origin/sessions", oldTracking});
  };
  const auto intact = [&](const std::string& dir, const std::string& when) {
    EXPECT_EQ(team.stored(dir, "from a"), 1u) << dir << " " << when;
    EXPECT_EQ(team.stored(dir, "from b"), 1u) << dir << " " << when;
    std::size_t leaked = 0;
    for (const auto& [commit, note] : team.notes(dir)) leaked += count(note, "tok-5150");
    EXPECT_EQ(leaked, 0u) << dir << " " << when;
  };

  const std::string bin = stoppingGit(team);
  const std::string steps = team.base() + "/steps";
  const std::string path = bin + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  Ran whole = team.vorl(a, {"purge"}, {.env = {"PATH=" + path, "GIT_STEPS=" + steps, "STOP_AT=0"}});
  ASSERT_EQ(whole.code, 0) << whole.err;
  const int total = std::stoi(team.exec("cat", {steps}).out);
  ASSERT_GT(total, 4);

  for (int stop = 1; stop <= total; ++stop) {
    reset();
    fs::remove(steps);
    Ran killed =
        team.vorl(a, {"purge"}, {.env = {"PATH=" + path, "GIT_STEPS=" + steps, "STOP_AT=" + std::to_string(stop)}});
    EXPECT_EQ(killed.code, -1) << "step " << stop << ": " << killed.out << killed.err;
    for (int wait = 0; wait < 600 && running(steps); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(running(steps)) << "step " << stop;
    const std::string when = "after step " + std::to_string(stop);
    intact(a, when);
    intact(team.remote(), when);

    Ran again = team.vorl(a, {"purge"});
    ASSERT_EQ(again.code, 0) << when << ": " << again.err;
    intact(a, when);
    intact(team.remote(), when);
    expectUnreachable(team, team.remote(), "tok-5150");
    ASSERT_EQ(team.vorl(b, {"sync"}).code, 0) << when;
    intact(b, when);
    expectUnreachable(team, b, "tok-5150");
  }
}

// vorl doctor in the states a newcomer meets: one line a finding, each with
// the command that fixes it, and the exit status says whether any needs
// doing.
TEST(E2ETeam, DoctorSaysWhatNeedsDoing) {
  Team team;
  const std::string fresh = team.clone("fresh", false);
  Ran before = team.vorl(fresh, {"doctor"});
  EXPECT_EQ(before.code, 1) << before.out;
  EXPECT_EQ(lines(before.out)[0],
            "fix   init has not run here: no post-rewrite hook keeps sessions through amend and "
            "rebase (" +
                fresh + "/.git/hooks/post-rewrite); run: vorl init");

  const std::string a = team.clone("a");
  Ran after = team.vorl(a, {"doctor"});
  EXPECT_EQ(after.code, 0) << after.out;
  EXPECT_EQ(after.out,
            "ok    init ran: \"origin\" fetches notes with +refs/notes/sessions*:refs/vorl/remotes/origin/sessions*\n"
            "note  no Claude Code, Codex CLI or Gemini CLI hook runs vorl capture: sessions are recorded by vorl "
            "commit and vorl capture by hand; add a hook whose command is \"vorl capture\" (README: vorl capture)\n"
            "ok    redaction is on: secrets are replaced before a note is written\n"
            "ok    the notes are in step with \"origin\" as last fetched\n"
            "all is well\n");

  // A hook wired, a session not shared, the old forced refspec, a note on a
  // commit no branch reaches, a note that does not decode.
  fs::create_directories(a + "/.claude");
  std::ofstream(a + "/.claude/settings.json")
      << R"({"hooks":{"SessionEnd":[{"hooks":[{"type":"command","command":"vorl capture"}]}]}})";
  ASSERT_EQ(team.capture(a, "HEAD", "s", {"shared later"}).code, 0);
  team.git(a, {"config", "--add", "remote.origin.fetch", kOldRefspec});
  team.git(a, {"checkout", "-q", "-b", "gone"});
  team.git(a, {"commit", "-q", "--allow-empty", "-m", "on a branch about to go"});
  const std::string lost = team.rev(a, "HEAD");
  ASSERT_EQ(team.capture(a, "HEAD", "t", {"on the lost commit"}).code, 0);
  team.git(a, {"checkout", "-q", "main"});
  team.git(a, {"branch", "-q", "-D", "gone"});
  team.git(a, {"notes", "--ref=" + kRef, "add", "-m", "{\"prompt\": 5}", "HEAD~2"});
  const std::string bad = team.rev(a, "HEAD~2");

  Ran sick = team.vorl(a, {"doctor"});
  EXPECT_EQ(sick.code, 1);
  const std::string s = lost.substr(0, 12), m = bad.substr(0, 12);
  const std::vector<std::string> want = {
      "ok    init ran: \"origin\" fetches notes with +refs/notes/sessions*:refs/vorl/remotes/origin/sessions*",
      "fix   the fetch refspec " + kOldRefspec + " of \"origin\" in " + a +
          "/.git/config replaces local sessions on every fetch; run: git config --file " + a +
          "/.git/config --fixed-value --unset-all remote.origin.fetch " + kOldRefspec,
      "ok    agent hooks run vorl capture: Claude Code (.claude/settings.json)",
      "ok    redaction is on: secrets are replaced before a note is written",
      "fix   2 sessions never shared: the notes were never synced with \"origin\"; run: vorl sync",
      "fix   the note of " + s + " is on a commit that no branch reaches; run: vorl carry " + s + "~1.." + s +
          " --pair " + s + "..HEAD",
      "fix   the note of " + m +
          " does not decode (session: cannot decode number into field \"prompt\" (want string)); run: git notes "
          "--ref=refs/notes/sessions edit " +
          bad,
      "4 things need doing",
  };
  EXPECT_EQ(lines(sick.out), want) << sick.out;

  Ran json = team.vorl(a, {"doctor", "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_TRUE(json.out.starts_with("{\"ok\":false,\"findings\":[{\"check\":\"init\",\"status\":\"ok\"")) << json.out;
  EXPECT_EQ(count(json.out, "\"status\":\"fix\""), 4u) << json.out;
}

}  // namespace
}  // namespace vorl::e2e
