// The readers of Copilot CLI, Cursor, Aider and OpenCode logs, the session
// facts every reader takes from its log, and finding the newest log of a
// folder.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "transcript/locate.hpp"
#include "transcript/readers.hpp"
#include "transcript/transcript.hpp"

namespace vorl::transcript {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// VORL_SOURCE_DIR comes from the build; the sample logs sit under tests/data/agents.
fs::path agents() { return fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "agents"; }

// The lambda keeps a reference to text, so text must outlive every call. Each call copies up to n
// bytes and moves pos on.
ReadFn reader(const std::string& text) {
  return [&text, pos = std::size_t{0}](char* p, std::size_t n) mutable -> Result<std::size_t> {
    // Once pos reaches the end, k is 0, which signals the end of the input.
    std::size_t k = std::min(n, text.size() - pos);
    std::copy_n(text.data() + pos, k, p);
    pos += k;
    return k;
  };
}

// Parse must recognise the format by itself, as the tests check Source. A failure is recorded and
// an empty Extract is returned, so the test continues and reports its other mismatches.
Extract parseText(const std::string& text) {
  std::istringstream in(text);
  auto r = Parse(in);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Extract{};
}

// "-" marks an absent time and "?" one that formatRfc3339 cannot write, so the two cases stay
// apart in a failed comparison.
std::string rfc(const std::optional<timeutil::Time>& t) { return t ? t->formatRfc3339().value_or("?") : "-"; }

// A scratch folder, removed at the end of the test.
class Scratch : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place, which needs the writable buffer from data(); the ASSERT
  // stops the test when no folder can be made.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vorl-agents-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // Removes the whole tree, including databases and nested logs.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates any missing folders first. The temporary stream is closed at the end of its statement,
  // so the file is complete before the path is used.
  fs::path write(const fs::path& rel, const std::string& text) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  fs::path dir_;
};

// --- The samples.

TEST(AgentSamples, ReadAsAPersonReadsThem) {
  auto copilot = ParsePath((agents() / "copilot/lantern__events.jsonl").string());
  ASSERT_TRUE(copilot) << copilot.error().message();
  EXPECT_EQ(copilot->Source, Format::Copilot);
  EXPECT_EQ(copilot->Prompts,
            Strings{"Read src/orders.py. Reply with only the function name that divides by zero on an empty cart."});
  EXPECT_EQ(copilot->SessionID, "f27af309-ccf3-41da-8f07-b3dcbffd4c90");
  EXPECT_EQ(copilot->Model, "qwen3:0.6b");
  EXPECT_EQ(copilot->Cwd, "/work");
  EXPECT_EQ(rfc(copilot->Started), "2026-08-05T20:39:27.786Z");
  EXPECT_EQ(copilot->Text.size(), 1u);
  EXPECT_EQ(copilot->Thinking.size(), 2u);
  // Ended must come strictly after Started for the Copilot sample.
  EXPECT_TRUE(copilot->Ended && copilot->Ended->unixSeconds() > copilot->Started->unixSeconds());

  auto cursor = ParsePath((agents() / "cursor/agent-sessions__test-session.jsonl").string());
  ASSERT_TRUE(cursor) << cursor.error().message();
  EXPECT_EQ(cursor->Source, Format::Cursor);
  // For Cursor the session id is the file name without its extension, not a value from the log.
  EXPECT_EQ(cursor->SessionID, "agent-sessions__test-session");  // the file's name
  EXPECT_EQ(cursor->Prompts, (Strings{"run ls command", "now show me the git status"}));
  // The redacted thinking is no text.
  EXPECT_EQ(cursor->Text.size(), 3u);
  // No "[REDACTED]" marker may reach the text, so redacted thinking adds nothing.
  for (const std::string& t : cursor->Text) EXPECT_EQ(t.find("[REDACTED]"), std::string::npos);

  // The last session of the history by default; an earlier one by its start.
  const std::string aiderPath = (agents() / "aider/afi-core__aider.chat.history.md").string();
  auto aider = ParsePath(aiderPath);
  ASSERT_TRUE(aider) << aider.error().message();
  EXPECT_EQ(aider->Source, Format::Aider);
  EXPECT_EQ(aider->SessionID, "2025-08-04 13:59:12");
  EXPECT_EQ(aider->Model, "gpt-4.1");
  ASSERT_TRUE(aider->Started);
  // The session option picks an Aider session by the time string of its heading.
  auto earlier = ParsePath(aiderPath, {.session = "2025-07-15 15:18:04", .folder = {}});
  ASSERT_TRUE(earlier);
  // Two answers to "Add file to the chat?" between the typed inputs are no prompts.
  ASSERT_EQ(earlier->Prompts.size(), 3u);
  EXPECT_EQ(earlier->Prompts[0], "sync-afi");
  EXPECT_TRUE(earlier->Prompts[1].starts_with("for dir in ~/AFI_Modular_Repos/afi-*; do\n  echo"));
  for (const std::string& p : earlier->Prompts) EXPECT_EQ(p.find("(Y)es/(N)o"), std::string::npos);
  // A time that matches no heading still parses; the test expects a result with no prompts rather
  // than an error.
  EXPECT_FALSE(ParsePath(aiderPath, {.session = "2025-07-15 15:18:05", .folder = {}})->Prompts.size());
}

TEST(AgentSamples, OpenCodeDatabaseSessions) {
  const std::string db = (agents() / "opencode/lantern__opencode.db").string();
  auto newest = ParsePath(db);
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ(newest->Source, Format::OpenCode);
  EXPECT_EQ(newest->SessionID, "ses_031541bf9ffeMiy2LOFii47rch");
  EXPECT_EQ(newest->Prompts,
            Strings{"\"In src/orders.py make average_item_price return 0 when the cart has no items.\""});
  EXPECT_EQ(newest->Model, "qwen3:0.6b");
  EXPECT_EQ(newest->Cwd, "/work");
  EXPECT_EQ(newest->Text.size(), 1u);
  EXPECT_EQ(newest->Thinking.size(), 2u);
  EXPECT_EQ(rfc(newest->Started), "2026-08-04T21:26:39.508Z");
  // With no folder asked for, NewestElsewhere stays false.
  EXPECT_FALSE(newest->NewestElsewhere);

  // A session named explicitly is returned even when its folder differs, and it is not flagged as
  // elsewhere.
  auto chosen = ParsePath(db, {.session = "ses_03156b771ffeANj3CiDnYkqmmr", .folder = "/elsewhere"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Prompts, Strings{"\"What does average_item_price do? One sentence.\""});
  EXPECT_FALSE(chosen->NewestElsewhere);

  // A folder with no session of its own falls back to the newest session and sets NewestElsewhere.
  auto elsewhere = ParsePath(db, {.session = {}, .folder = "/elsewhere"});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->SessionID, "ses_031541bf9ffeMiy2LOFii47rch");
  EXPECT_TRUE(elsewhere->NewestElsewhere);

  auto missing = ParsePath(db, {.session = "ses_none", .folder = {}});
  ASSERT_FALSE(missing);
  // The error names both the missing session and the database path.
  EXPECT_EQ(missing.error().message(), "no OpenCode session ses_none in " + db);
}

// --- Copilot CLI.

std::string event(std::string_view type, std::string_view data, std::string_view extra = "") {
  // The counter persists across tests, so each event gets a distinct id and a day 1 + n % 9. That
  // day is always one digit, which keeps the date valid, and consecutive events have different
  // timestamps.
  static int n = 0;
  ++n;
  // extra is inserted after parentId, which is how the tests add an agentId to an event.
  return R"({"type":")" + std::string(type) + R"(","data":)" + std::string(data) + R"(,"id":"e)" + std::to_string(n) +
         R"(","timestamp":"2026-01-0)" + std::to_string(1 + n % 9) + R"(T10:00:00Z","parentId":null)" +
         std::string(extra) + "}\n";
}

// Expected: the prompts drop skill text, autopilot continuations and sub-agent messages, and
// content is trimmed instead of using transformedContent. Reasoning seen both as an event and as
// reasoningText counts once, an empty assistant message adds no text, and the model is the last
// one changed to.
TEST(Copilot, InjectedMessagesResumedSessionsAndReasoning) {
  std::string log =
      event("session.start", R"({"sessionId":"s1","selectedModel":"m1","context":{"cwd":"/repo"}})") +
      event("user.message",
            R"({"content":" fix it ","transformedContent":"<current_datetime>x</current_datetime> fix it"})") +
      event("user.message", R"({"content":"skill text","source":"skill-pdf"})") +
      event("user.message", R"({"content":"keep going","isAutopilotContinuation":true})") +
      event("user.message", R"({"content":"sub-agent task"})", R"(,"agentId":"a1")") +
      event("assistant.reasoning", R"({"reasoningId":"r","content":"think"})") +
      event("assistant.message", R"({"content":"done","reasoningText":"think","model":"m2"})") +
      event("assistant.message", R"({"content":"sub text"})", R"(,"agentId":"a1")") +
      event("session.shutdown", R"({"currentModel":"m2"})") + event("session.resume", R"({"sessionId":"s1"})") +
      event("session.model_change", R"({"newModel":"m3"})") + event("user.message", R"({"content":"and the tests"})") +
      event("assistant.message", R"({"content":"","toolRequests":[]})");
  Extract e = parseText(log);
  EXPECT_EQ(e.Source, Format::Copilot);
  EXPECT_EQ(e.Prompts, (Strings{"fix it", "and the tests"}));
  EXPECT_EQ(e.Text, Strings{"done"});
  EXPECT_EQ(e.Thinking, Strings{"think"});
  EXPECT_EQ(e.Model, "m3");
  EXPECT_EQ(e.SessionID, "s1");
  EXPECT_EQ(e.Cwd, "/repo");
  ASSERT_TRUE(e.Started && e.Ended);
  // Started and Ended differ because event() gives each event its own day.
  EXPECT_NE(*e.Started, *e.Ended);
}

// --- Cursor.

std::string cursorLine(std::string_view role, std::string_view text) {
  // Only newlines and double quotes are escaped, which covers every text these tests pass.
  std::string quoted;
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '"') {
      quoted += "\\\"";
    } else {
      quoted += c;
    }
  }
  return R"({"role":")" + std::string(role) + R"(","message":{"content":[{"type":"text","text":")" + quoted +
         "\"}]}}\n";
}

// Expected: the user_query tag and bare text become prompts, and context and attached_files alone
// give none. The timestamp tags set Started and Ended with their own offsets, and "[REDACTED]" is
// dropped from both text and thinking.
TEST(Cursor, QueriesContextTimesAndRedactedThinking) {
  std::string log = std::string(R"({"type":"turn_ended","status":"success"})") + "\n" +
                    cursorLine("user",
                               "<timestamp>Tuesday, Jul 21, 2026, 1:11 PM (UTC+3)</timestamp>\n<context>open file "
                               "a.c</context>\n<user_query>\nfix the bug\n</user_query>") +
                    cursorLine("assistant", "Looking.\n\n[REDACTED]") + cursorLine("assistant", "[REDACTED]") +
                    R"({"type":"turn_ended","status":"error","error":"x"})"
                    "\n" +
                    cursorLine("user", "<attached_files>a.c</attached_files>") +
                    cursorLine("user", "<timestamp>Wed, Jul 22, 2026, 12:05 AM (UTC-5:30)</timestamp>plain words");
  Extract e = parseText(log);
  EXPECT_EQ(e.Source, Format::Cursor);
  EXPECT_EQ(e.Prompts, (Strings{"fix the bug", "plain words"}));
  EXPECT_EQ(e.Text, Strings{"Looking."});
  EXPECT_TRUE(e.Thinking.empty());
  EXPECT_EQ(rfc(e.Started), "2026-07-21T13:11:00+03:00");
  EXPECT_EQ(rfc(e.Ended), "2026-07-22T00:05:00-05:30");
}

// cursorTime gives an RFC 3339 string, or "" when the weekday is missing, the month is unknown, AM
// or PM is missing, or the hour is out of range; "12:00 AM" gives 00:00.
TEST(Cursor, TimestampForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tuesday, Jul 21, 2026, 12:30 PM (UTC)", "2026-07-21T12:30:00+00:00"},
      {"Monday, Dec 1, 2025, 12:00 AM (UTC+10)", "2025-12-01T00:00:00+10:00"},
      {"Jul 21, 2026, 1:11 PM (UTC+3)", ""},
      {"Tuesday, Foo 21, 2026, 1:11 PM (UTC+3)", ""},
      {"Tuesday, Jul 21, 2026, 1:11 (UTC+3)", ""},
      {"Tuesday, Jul 21, 2026, 25:11 PM (UTC+3)", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(detail::cursorTime(in), want) << in;
}

// --- Aider.

TEST(Aider, WhatCountsAsTypedAndWhichSession) {
  const std::string log =
      "\n# aider chat started at 2025-01-01 09:00:00\n\n> Model: old-model with whole edit format\n\n"
      "#### first session prompt  \n\nreply one\n\n"
      "# aider chat started at 2025-01-02 10:00:00\n\n"
      "> Aider v0.85.1  \n> Main model: gpt-4o with diff edit format  \n> Weak model: gpt-4o-mini  \n\n"
      "#### /add src/a.py  \n> Added src/a.py to the chat  \n\n"
      "#### make it  \n#### faster  \n\n"
      "<think>\nweigh the loops\n</think>\n\nDone, see the diff.\n\n> Tokens: 1k sent\n\n"
      "#### Add file to the chat? (Y)es/(N)o [Yes]: y  \n\n"
      "#### # Fix any errors below, if possible.  \n####   \n#### a.py:1: E999  \n\nFixed.\n\n"
      "#### /ask why is it slow?  \n\nBecause.\n\n"
      "#### <blank>  \n\n#### /exit  \n";
  Extract last = parseText(log);
  EXPECT_EQ(last.Source, Format::Aider);
  EXPECT_EQ(last.SessionID, "2025-01-02 10:00:00");
  EXPECT_EQ(last.Prompts, (Strings{"make it\nfaster", "why is it slow?"}));
  EXPECT_EQ(last.Text, (Strings{"Done, see the diff.", "Fixed.", "Because."}));
  EXPECT_EQ(last.Thinking, Strings{"weigh the loops"});
  EXPECT_EQ(last.Model, "gpt-4o");
  EXPECT_TRUE(last.Started);
  // Aider headings give only a start, so Ended is absent.
  EXPECT_FALSE(last.Ended);

  // ParseAs skips format detection and reads through the string reader.
  auto first = ParseAs(Format::Aider, reader(log), {.session = "2025-01-01 09:00:00", .folder = {}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Prompts, Strings{"first session prompt"});
  EXPECT_EQ(first->Model, "old-model");
}

// Found by fuzzing: a byte that begins no UTF-8 character in an input.
TEST(Aider, InvalidUtf8IsReplaced) {
  // Each byte that starts no UTF-8 character, in a prompt and in the reply, becomes the U+FFFD
  // replacement character.
  Extract e = parseText("# aider chat started at 2025-01-01 00:00:00\n\n#### two\xB0  \n\nok \xFF\n");
  EXPECT_EQ(e.Prompts, Strings{"two\xEF\xBF\xBD"});
  EXPECT_EQ(e.Text, Strings{"ok \xEF\xBF\xBD"});
}

// Heading times are read in the machine's zone, so the same clock gets +02:00 in July and +01:00
// in January under Berlin's rules; a date with no clock, or text after the clock, gives "".
TEST(Aider, HeadingTimeIsLocal) {
  const char* saved = std::getenv("TZ");
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  EXPECT_EQ(detail::aiderTime("2025-07-15 11:38:37"), "2025-07-15T11:38:37+02:00");
  EXPECT_EQ(detail::aiderTime("2025-01-15 11:38:37"), "2025-01-15T11:38:37+01:00");
  EXPECT_EQ(detail::aiderTime("2025-01-15"), "");
  EXPECT_EQ(detail::aiderTime("2025-01-15 11:38:37x"), "");
  if (keep) {
    ::setenv("TZ", keep->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// --- OpenCode.

void exec(sqlite3* db, const std::string& sql) {
  // An ASSERT here ends only this helper, and the calling test goes on after a failed statement.
  // err carries SQLite's message for the report.
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

// A database in OpenCode's layout with three sessions: one of /repo, a
// newer one of /other, and a sub-agent's session of /repo newer still.
std::string makeDb(const fs::path& path, bool wal) {
  // The file is written in either journal mode so that reads can be tried against both. Times are
  // in milliseconds, as the tests expect 1000 to show as one second. ses_c is a child of ses_a.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  exec(db,
       "CREATE TABLE session(id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, time_created INTEGER, "
       "time_updated INTEGER);"
       "CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, "
       "data TEXT);"
       "CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
       "time_updated INTEGER, data TEXT);"
       "INSERT INTO session VALUES('ses_a', NULL, '/repo', 1000, 5000), ('ses_b', NULL, '/other', 2000, 6000),"
       "  ('ses_c', 'ses_a', '/repo', 3000, 7000);"
       "INSERT INTO message VALUES"
       "  ('msg_1', 'ses_a', 1000, 1000, '{\"role\":\"user\",\"time\":{\"created\":1000}}'),"
       "  ('msg_2', 'ses_a', 1500, 1500, '{\"role\":\"assistant\",\"modelID\":\"m-a\",\"time\":{\"created\":1500,"
       "\"completed\":4500}}'),"
       "  ('msg_3', 'ses_b', 2000, 2000, '{\"role\":\"user\",\"time\":{\"created\":2000}}'),"
       "  ('msg_4', 'ses_c', 3000, 3000, '{\"role\":\"user\",\"time\":{\"created\":3000}}');"
       "INSERT INTO part VALUES"
       "  ('prt_1', 'msg_1', 'ses_a', 0, 0, '{\"type\":\"text\",\"text\":\" typed \"}'),"
       "  ('prt_2', 'msg_1', 'ses_a', 0, 0, '{\"type\":\"text\",\"text\":\"Attached\",\"synthetic\":true}'),"
       "  ('prt_3', 'msg_1', 'ses_a', 0, 0, '{\"type\":\"file\",\"url\":\"a.png\"}'),"
       "  ('prt_4', 'msg_2', 'ses_a', 0, 0, '{\"type\":\"reasoning\",\"text\":\"hmm\"}'),"
       "  ('prt_5', 'msg_2', 'ses_a', 0, 0, '{\"type\":\"tool\",\"state\":{\"output\":\"x\"}}'),"
       "  ('prt_6', 'msg_2', 'ses_a', 0, 0, '{\"type\":\"text\",\"text\":\"answer\"}'),"
       "  ('prt_7', 'msg_3', 'ses_b', 0, 0, '{\"type\":\"text\",\"text\":\"other\"}'),"
       "  ('prt_8', 'msg_4', 'ses_c', 0, 0, '{\"type\":\"text\",\"text\":\"sub-agent\"}');");
  sqlite3_close(db);
  // Reads the file back only after it is closed, so the bytes returned are complete.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Scratch gives each OpenCode test its own folder for the database.
class OpenCode : public Scratch {};

// Expected: synthetic text, file parts and tool parts are no prompts or text, reasoning becomes
// thinking, and the typed text is trimmed.
TEST_F(OpenCode, SessionChoiceAndParts) {
  const fs::path db = dir_ / "opencode.db";
  makeDb(db, false);
  auto repo = ParsePath(db.string(), {.session = {}, .folder = "/repo"});
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->SessionID, "ses_a");
  EXPECT_EQ(repo->Prompts, Strings{"typed"});
  EXPECT_EQ(repo->Text, Strings{"answer"});
  EXPECT_EQ(repo->Thinking, Strings{"hmm"});
  EXPECT_EQ(repo->Model, "m-a");
  EXPECT_EQ(rfc(repo->Started), "1970-01-01T00:00:01Z");
  EXPECT_EQ(rfc(repo->Ended), "1970-01-01T00:00:04.5Z");
  EXPECT_FALSE(repo->NewestElsewhere);
  // A folder below the session's counts; a sub-agent's session only when asked for.
  EXPECT_EQ(ParsePath(db.string(), {.session = {}, .folder = "/"})->SessionID, "ses_b");
  EXPECT_EQ(ParsePath(db.string(), {.session = "ses_c", .folder = "/repo"})->Prompts, Strings{"sub-agent"});
  auto none = ParsePath(db.string(), {.session = {}, .folder = "/nowhere"});
  // No session lies in /nowhere, so the newest one is returned and flagged.
  EXPECT_EQ(none->SessionID, "ses_b");
  EXPECT_TRUE(none->NewestElsewhere);
}

// A writer holding the database must neither block the reading nor be
// disturbed by it: the file stays as it was, and the writer commits after.
TEST_F(OpenCode, ReadWhileAWriterHoldsTheDatabase) {
  // Both modes are needed: in rollback-journal mode an exclusive transaction keeps other
  // connections from reading, while in WAL mode readers go on.
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    const fs::path db = dir_ / (wal ? "wal.db" : "journal.db");
    makeDb(db, wal);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    exec(writer, "BEGIN EXCLUSIVE");
    exec(writer, "INSERT INTO part VALUES('prt_9', 'msg_1', 'ses_a', 0, 0, '{\"type\":\"text\",\"text\":\"late\"}')");
    // The bytes before and after the read must match, so reading may write nothing to the database
    // file.
    std::ifstream before(db, std::ios::binary);
    std::ostringstream bytes;
    bytes << before.rdbuf();

    auto got = ParsePath(db.string(), {.session = "ses_a", .folder = {}});
    ASSERT_TRUE(got) << got.error().message();
    // The uncommitted "late" part is not visible.
    EXPECT_EQ(got->Prompts, Strings{"typed"});  // what was committed

    std::ifstream after(db, std::ios::binary);
    std::ostringstream bytesAfter;
    bytesAfter << after.rdbuf();
    EXPECT_EQ(bytes.str(), bytesAfter.str());
    exec(writer, "COMMIT");
    sqlite3_close(writer);
    // After the commit both text parts of msg_1 appear, joined by a blank line, while the
    // synthetic one stays out.
    EXPECT_EQ(ParsePath(db.string(), {.session = "ses_a", .folder = {}})->Prompts, Strings{"typed\n\nlate"});
  }
}

// The older layout keeps one JSON file per session under its project, per message under its
// session, and per part under its message; ses_b was updated later, so it is the newest for /repo.
TEST_F(OpenCode, OlderFileTree) {
  write("storage/session/prj/ses_a.json",
        R"({"id":"ses_a","projectID":"prj","directory":"/repo","time":{"created":1,"updated":10}})");
  write("storage/session/prj/ses_b.json",
        R"({"id":"ses_b","projectID":"prj","directory":"/repo","time":{"created":1,"updated":20}})");
  write("storage/message/ses_a/msg_1.json", R"({"id":"msg_1","role":"user","time":{"created":1000}})");
  write("storage/part/msg_1/prt_1.json", R"({"id":"prt_1","type":"text","text":"tree prompt"})");
  write("storage/message/ses_b/msg_2.json", R"({"id":"msg_2","role":"user","time":{"created":2000}})");
  write("storage/part/msg_2/prt_2.json", R"({"id":"prt_2","type":"text","text":"newer prompt"})");
  auto newest = ParsePath((dir_ / "storage").string(), {.session = {}, .folder = "/repo"});
  ASSERT_TRUE(newest) << newest.error().message();
  EXPECT_EQ(newest->Source, Format::OpenCode);
  EXPECT_EQ(newest->Prompts, Strings{"newer prompt"});
  // A session file names its session.
  auto one = ParsePath((dir_ / "storage/session/prj/ses_a.json").string());
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->Prompts, Strings{"tree prompt"});
  EXPECT_EQ(rfc(one->Started), "1970-01-01T00:00:01Z");
}

// --- What every reader takes from its log besides the texts.

TEST(SessionFacts, FromEachFormat) {
  struct Case {
    std::string file, started, ended, model, cwd;
  };
  const std::vector<Case> cases = {
      {"claude/codemie__4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl", "", "", "", "/tmp/private"},
      {"codex/codemie__rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl", "", "", "", ""},
      {"gemini/codemie__session-2025-12-01T21-45-5b959dae.json", "2025-12-01T21:45:34.362Z", "", "", ""},
  };
  for (const Case& c : cases) {
    auto r = ParsePath((agents() / c.file).string());
    ASSERT_TRUE(r) << c.file;
    EXPECT_TRUE(r->Started) << c.file;
    EXPECT_TRUE(r->Ended) << c.file;
    EXPECT_TRUE(*r->Started != *r->Ended) << c.file;
    EXPECT_FALSE(r->Model.empty()) << c.file;
    if (!c.started.empty()) {
      EXPECT_EQ(rfc(r->Started), c.started) << c.file;
    }
    if (!c.cwd.empty()) {
      EXPECT_EQ(r->Cwd, c.cwd) << c.file;
    }
  }
}

// --- The newest log of a folder.

class Locate : public Scratch {
 protected:
  // Writes a log and dates it `age` seconds before now.
  void dated(const fs::path& rel, const std::string& text, int age) {
    fs::path p = write(rel, text);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
};

TEST_F(Locate, NewestLogWhoseFolderIsTheRepository) {
  // Only home is set, and every log below is written under it.
  Homes h{.home = dir_.string(), .codexHome = {}, .copilotHome = {}, .dataHome = {}};
  const std::string repo = "/work/my.repo";
  // An empty home gives no log.
  EXPECT_FALSE(Latest(h, repo));

  // The older log in the folder named after /work/my.repo wins over the newer log in another
  // project's folder.
  dated(".claude/projects/-work-my-repo/a.jsonl", "{}\n", 500);
  dated(".claude/projects/-work-other/b.jsonl", "{}\n", 10);
  auto claude = Latest(h, repo);
  ASSERT_TRUE(claude);
  EXPECT_EQ(claude->format, Format::ClaudeCode);

  // Newer logs elsewhere do not count; a newer one in a subfolder does.
  dated(".codex/sessions/2026/01/02/rollout-x.jsonl",
        R"({"type":"session_meta","payload":{"cwd":"/work"}})"
        "\n",
        20);
  dated(".copilot/session-state/s1/events.jsonl",
        R"({"type":"session.start","data":{"context":{"cwd":"/work/my.repo/sub"}},"parentId":null})"
        "\n",
        100);
  auto copilot = Latest(h, repo);
  ASSERT_TRUE(copilot);
  EXPECT_EQ(copilot->format, Format::Copilot);
  EXPECT_EQ(copilot->path, (dir_ / ".copilot/session-state/s1/events.jsonl").string());

  // The Cursor project folder names the repository without its leading slash; the sub-agent file
  // under it is the newest log overall.
  dated(".cursor/projects/work-my.repo/agent-transcripts/c1/c1.jsonl", "{}\n", 50);
  dated(".cursor/projects/work-my.repo/agent-transcripts/c1/subagents/c2.jsonl", "{}\n", 1);
  EXPECT_EQ(Latest(h, repo)->format, Format::Cursor);

  // OpenCode's database is looked up under .local/share/opencode of home when dataHome is empty;
  // for /repo the top-level session ses_a is reported.
  fs::create_directories(dir_ / ".local/share/opencode");
  makeDb(dir_ / ".local/share/opencode/opencode.db", true);
  auto opencode = Latest(h, "/repo");
  ASSERT_TRUE(opencode);
  EXPECT_EQ(opencode->format, Format::OpenCode);
  EXPECT_EQ(opencode->session, "ses_a");
}

TEST_F(Locate, HookSessionIds) {
  Homes h{.home = dir_.string(), .codexHome = {}, .copilotHome = {}, .dataHome = {}};
  write(".copilot/session-state/abc/events.jsonl", "{}\n");
  write(".cursor/projects/p/agent-transcripts/conv/conv.jsonl", "{}\n");
  // The first id is looked up among Copilot sessions and the second among Cursor conversations.
  EXPECT_EQ(logOfSession(h, "abc", ""), (dir_ / ".copilot/session-state/abc/events.jsonl").string());
  EXPECT_EQ(logOfSession(h, "", "conv"), (dir_ / ".cursor/projects/p/agent-transcripts/conv/conv.jsonl").string());
  // Ids that would leave their folder give no path, and so do ids with no log.
  EXPECT_FALSE(logOfSession(h, "../abc", "..").has_value());
  EXPECT_FALSE(logOfSession(h, "nope", "nope").has_value());
}

// within compares whole path components: a trailing slash on either side is ignored, /a/bc is not
// inside /a/b, and an empty path is inside nothing.
TEST(Within, PathsAndFolders) {
  EXPECT_TRUE(within("/a/b", "/a/b"));
  EXPECT_TRUE(within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(within("/a/b/", "/a/b"));
  EXPECT_FALSE(within("/a/bc", "/a/b"));
  EXPECT_FALSE(within("/a", "/a/b"));
  EXPECT_FALSE(within("", "/a"));
}

}  // namespace
}  // namespace vorl::transcript
