/*
 * Tests show_session and log_sessions against a fake store. Each test fills the fake's history and
 * notes, then calls a tool the way a client would, through readArguments. It checks the structured
 * JSON at dotted paths and looks for expected pieces in the text rendering. Tests also change the
 * fake's data between calls (a commit's display, its sha, a note that fails to read) to steer what
 * the tools see. One test also counts the contexts the fake records, to check that each call has
 * its own store.
 */
#include "mcp/session_tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/json_at_test.hpp"
#include "support/fake_store.hpp"

namespace vorl::mcp {
namespace {

// Builds a version-1 note holding one session. The prompt is spliced in raw, so it must already be
// JSON string content: the C++ text "line one\\nline two" reaches the note as an escaped newline,
// which the tools decode to a real one.
std::string note(std::string_view sha, std::string_view prompt, std::string_view agent = "claude-code") {
  return R"({"version": 1, "commit_sha": ")" + std::string(sha) + R"(", "message": "m", "prompt": ")" +
         std::string(prompt) + R"(", "agent": ")" + std::string(agent) +
         R"(", "author": "A <a@example.com>", "timestamp": "2024-05-01T10:00:00Z"})";
}

// The JSON literal of s, quotes included, for comparing with raw JSON text read from a result.
std::string jsonQuoted(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

// The reverse of jsonQuoted: the decoded text of a raw JSON string, for comparing whole fields.
std::string decoded(std::string_view raw) { return json::decodeString(*json::parse(raw)); }

class SessionTools : public ::testing::Test {
 protected:
  SessionTools() : fake(std::make_shared<test::FakeStore>()) {}

  // Calls a tool with JSON arguments; the call's arguments must fit.
  std::expected<ToolOutput, ToolError> call(std::string_view name, std::string_view arguments, ToolLimits limits = {}) {
    // The tools are built afresh for each call, so each call can carry its own limits; every call
    // shares the one fake.
    const auto tools = sessionTools(std::shared_ptr<const store::Store>(fake), limits);
    return callOn(tools, name, arguments);
  }
  std::expected<ToolOutput, ToolError> callOn(const std::vector<Tool>& tools, std::string_view name,
                                              std::string_view arguments) {
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == name; });
    EXPECT_NE(tool, tools.end()) << name;
    // The arguments go through readArguments as a server would, so a test can send only what the
    // declarations accept.
    auto args = readArguments(tool->params, *json::parse(arguments));
    EXPECT_TRUE(args) << arguments;
    return tool->call(*args, CallContext{cancelled, std::chrono::steady_clock::now()});
  }

  std::shared_ptr<test::FakeStore> fake;
  // Never raised here; it is the flag that every CallContext refers to.
  std::atomic<bool> cancelled{false};
};

// Both tools' schemas must be valid JSON, the input one as inputSchema writes it from the declared
// params.
TEST_F(SessionTools, ListsBothWithSchemasThatParse) {
  const auto tools = sessionTools(std::shared_ptr<const store::Store>(fake));
  ASSERT_EQ(tools.size(), 2u);
  for (const Tool& t : tools) {
    EXPECT_TRUE(json::parse(t.outputSchema)) << t.name;
    EXPECT_TRUE(json::parse(inputSchema(t.params))) << t.name;
  }
}

TEST_F(SessionTools, ShowSessionGivesTheSessionsAndTheDiffAsAsked) {
  const std::string sha = fake->add("Add retry");
  // The newest commit's display ends its last line with a byte that is not UTF-8, so the full diff
  // below must repair it.
  fake->data().history.front().display = "commit " + sha + "\n\nline 1\nline 2\nline 3 \xFF\n";
  fake->note(sha, note(sha, "Retry failed requests"));

  // No diff mode is given, and the answer carries the stat.
  auto stat = call("show_session", R"({"commit":"HEAD"})");
  ASSERT_TRUE(stat) << stat.error().message;
  EXPECT_EQ(at(stat->structured, "commit"), '"' + sha + '"');
  EXPECT_EQ(at(stat->structured, "subject"), R"("Add retry")");
  EXPECT_EQ(at(stat->structured, "sessions.0.prompt"), R"("Retry failed requests")");
  EXPECT_EQ(at(stat->structured, "sessions.0.agent"), R"("claude-code")");
  // bytes counts the stat text: 11 bytes of file line, a newline and 31 bytes of summary make 43.
  EXPECT_EQ(at(stat->structured, "diff"),
            R"J({"mode":"stat","text":"f.txt | 1 +\n 1 file changed, 1 insertion(+)","truncated":false,"bytes":43})J");
  EXPECT_NE(stat->text.find("\nprompt:\n  Retry failed requests\n"), std::string::npos) << stat->text;
  EXPECT_NE(stat->text.find("\n--- diff ---\nf.txt | 1 +\n"), std::string::npos) << stat->text;

  // An 8-character prefix of the sha names the commit as HEAD does. With diff "none", the diff is
  // empty and its section is left out of the text.
  auto none = call("show_session", R"({"commit":")" + sha.substr(0, 8) + R"(","diff":"none"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(at(none->structured, "diff"), R"({"mode":"none","text":"","truncated":false,"bytes":0})");
  EXPECT_EQ(none->text.find("--- diff ---"), std::string::npos);

  // A full diff past the limit is cut at a line end, marked, and repaired.
  const std::string display = fake->data().history.front().display;
  auto full = call("show_session", R"({"commit":"HEAD","diff":"full"})", ToolLimits{.fullDiffBytes = 60});
  ASSERT_TRUE(full);
  EXPECT_EQ(at(full->structured, "diff.truncated"), "true");
  // Counted after the repair of the byte that is not UTF-8 (three bytes then).
  EXPECT_EQ(at(full->structured, "diff.bytes"), std::to_string(display.size() + 2));
  // The marker gives the bytes shown, the total and the offset to read on from; the offset is the
  // same 56.
  const std::string marker = "[... truncated: the first 56 of " + std::to_string(display.size() + 2) +
                             " bytes are shown; show_session with field \"diff\" and offset 56 gives more]";
  EXPECT_EQ(at(full->structured, "diff.text"), jsonQuoted("commit " + sha + "\n\nline 1\n" + marker));
  EXPECT_TRUE(full->text.ends_with("\nline 1\n" + marker + "\n")) << full->text;
  // Without the small limit, the whole diff fits, and the bad byte appears as the three bytes that
  // replace it.
  auto whole = call("show_session", R"({"commit":"HEAD","diff":"full"})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(at(whole->structured, "diff.truncated"), "false");
  EXPECT_NE(whole->text.find("line 3 \xEF\xBF\xBD\n"), std::string::npos);

  // Every call asks through a store made for it (under its cancellation).
  EXPECT_EQ(fake->data().contexts.size(), 4u);
}

// A session far larger than an answer may be: every text is cut to its
// share and marked, the answer stays small, and the texts can be read whole
// a part at a time.
TEST_F(SessionTools, ShowSessionBoundsLargeSessionsAndGivesTheRestInParts) {
  const std::string sha = fake->add("Big");
  std::string output;
  // Lines of "ok <i>", a three-byte character and " passed", until the text passes 300000 bytes.
  // That is far beyond any limit, with line ends to cut at and multibyte characters to split.
  for (int i = 0; output.size() < 300000; ++i) output += "ok " + std::to_string(i) + " \xE2\x82\xAC passed\n";
  const std::string reasoning(50000, 'r');
  std::string noteText = R"({"version":1,"commit_sha":")" + sha + R"(","message":"m","prompt":"p","reasoning":")" +
                         reasoning + R"(","test_output":)" + jsonQuoted(output) + R"(,"agent":"a","author":"A"})";
  std::string second = noteText;
  // The second session differs only in its prompt; the text "prompt":"p" with its quotes is 12
  // bytes.
  second.replace(second.find(R"("prompt":"p")"), 12, R"("prompt":"q")");
  // The two objects, a blank line apart, are read as two sessions: cut.2 names session 1.
  fake->note(sha, noteText + "\n\n" + second);
  // Budgets small enough that all four long texts exceed them: 1000 bytes per field and 3000 for
  // the whole answer.
  const ToolLimits limits{.fieldBytes = 1000, .sessionBytes = 3000, .partBytes = 40000};

  auto shown = call("show_session", R"({"commit":"HEAD"})", limits);
  ASSERT_TRUE(shown) << shown.error().message;
  // The answer stays under 8000 bytes, though the note holds about 2 × (50000 + 300000) bytes of
  // text.
  EXPECT_LT(shown->structured.size(), 8000u);
  EXPECT_LT(shown->text.size(), 8000u);
  // The first session's two long fields take up to 1000 bytes each (the
  // output up to its last line end), the second's reasoning 1000; its output
  // gets the few bytes left.
  EXPECT_EQ(at(shown->structured, "cut.0"), R"({"session":0,"field":"reasoning","shown":1000,"bytes":50000})");
  EXPECT_EQ(at(shown->structured, "cut.1.field"), R"("test_output")");
  EXPECT_GT(std::stoi(at(shown->structured, "cut.1.shown")), 950);
  EXPECT_EQ(at(shown->structured, "cut.1.bytes"), std::to_string(output.size()));
  EXPECT_EQ(at(shown->structured, "cut.2"), R"({"session":1,"field":"reasoning","shown":1000,"bytes":50000})");
  EXPECT_EQ(at(shown->structured, "cut.3.session"), "1");
  EXPECT_LT(std::stoi(at(shown->structured, "cut.3.shown")), 20);
  EXPECT_EQ(at(shown->structured, "cut.4"), "");
  // The cut reasoning is its first 1000 bytes, then a marker on its own line naming the field, the
  // session and the offset to read on from.
  const std::string cutReasoning = decoded(at(shown->structured, "sessions.1.reasoning"));
  EXPECT_EQ(cutReasoning, std::string(1000, 'r') +
                              "\n[... truncated: the first 1000 of 50000 bytes are shown; show_session with field "
                              "\"reasoning\", session 1 and offset 1000 gives more]");
  EXPECT_NE(shown->text.find("show_session with field \"test_output\", session 1 and offset " +
                             at(shown->structured, "cut.3.shown") + " gives more]"),
            std::string::npos)
      << shown->text;

  // The parts put together are the text; each part ends at a line end.
  std::string whole;
  // Reads session 1's output in parts of at most 40000 bytes. About 8 parts cover its 300000
  // bytes, so the cap of 20 only stops a loop that never ends.
  for (std::int64_t offset = 0, parts = 0;; ++parts) {
    ASSERT_LT(parts, 20);
    auto part =
        call("show_session",
             R"({"commit":"HEAD","field":"test_output","session":1,"offset":)" + std::to_string(offset) + "}", limits);
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_EQ(at(part->structured, "part.offset"), std::to_string(offset));
    const std::string text = decoded(at(part->structured, "part.text"));
    EXPECT_LE(text.size(), 40000u);
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_NE(part->text.find(text), std::string::npos);
    whole += text;
    // Each part says where the next one starts; "left" reaching 0 marks the last part.
    offset = std::stoll(at(part->structured, "part.next_offset"));
    if (at(part->structured, "part.left") == "0") {
      EXPECT_TRUE(part->text.ends_with("[end of test_output]\n")) << part->text.substr(part->text.size() - 100);
      break;
    }
  }
  EXPECT_EQ(whole, output);

  // An offset inside a character starts at the next one; max_bytes bounds
  // a part.
  const std::size_t euro = output.find("\xE2\x82\xAC");
  auto inside = call(
      "show_session",
      R"({"commit":"HEAD","field":"test_output","offset":)" + std::to_string(euro + 1) + R"(,"max_bytes":7})", limits);
  ASSERT_TRUE(inside);
  EXPECT_EQ(at(inside->structured, "part.offset"), std::to_string(euro + 3));
  EXPECT_EQ(at(inside->structured, "part.text"), R"(" passed")");

  // Errors that only the tool can find, each naming its field. Session 2 is out of range for a
  // note of 2 sessions counted from 0, and offset 2 is past the 1-byte prompt "p".
  for (const auto& [args, field, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {R"({"commit":"HEAD","offset":5})", "offset", R"(argument "offset" needs "field")"},
           {R"({"commit":"HEAD","field":"prompt","session":2})", "session",
            "argument \"session\": the note of " + sha + " holds 2 sessions, counted from 0"},
           {R"({"commit":"HEAD","field":"prompt","offset":2})", "offset",
            R"(argument "offset": past the end of prompt (1 bytes))"},
       }) {
    auto r = call("show_session", args, limits);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().field, field) << args;
    EXPECT_EQ(r.error().message, message) << args;
  }
}

TEST_F(SessionTools, ShowSessionFailures) {
  // Two commits: "Bad note" is added last, so HEAD names it, and "No note" is one back.
  const std::string plain = fake->add("No note");
  const std::string bad = fake->add("Bad note");
  fake->note(bad, "{not json");

  auto without = call("show_session", R"({"commit":"HEAD~1"})");  // the fake knows no HEAD~1
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().message.starts_with(R"(revision "HEAD~1" does not name a commit: )"))
      << without.error().message;
  // The field stays empty: the revision fails in the store, not in the argument check.
  EXPECT_TRUE(without.error().field.empty());

  // A revision written like a command-line option is refused with a message calling it not a
  // revision.
  auto option = call("show_session", R"({"commit":"--output=x"})");
  ASSERT_FALSE(option);
  EXPECT_NE(option.error().message.find("not a revision"), std::string::npos) << option.error().message;

  // A note of plain text is no failure: its text is given beside the
  // sessions it does not hold.
  auto plainNote = call("show_session", R"({"commit":"HEAD"})");
  ASSERT_TRUE(plainNote) << plainNote.error().message;
  EXPECT_NE(plainNote->text.find("\n--- note text ---\n"), std::string::npos) << plainNote->text;
  EXPECT_NE(plainNote->structured.find(R"("sessions":[],"cut":[],"text":"{not json")"), std::string::npos) << plainNote->structured;

  // A commit without a note is no failure: it has no sessions.
  auto empty = call("show_session", R"({"commit":")" + plain + R"("})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(at(empty->structured, "sessions"), "[]");
  EXPECT_NE(empty->text.find("No session is recorded for this commit."), std::string::npos);

  // fail() makes a StoreResult that holds an error, so every call on these tools answers with that
  // reason, prefixed.
  const auto closed = sessionTools(fail("not a git repository: /nowhere"));
  auto unopened = callOn(closed, "show_session", R"({"commit":"HEAD"})");
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message, "cannot open the repository: not a git repository: /nowhere");
}

TEST_F(SessionTools, LogSessionsListsTheNewestCommitsWithSessions) {
  // 700 commits; sessions on the oldest and on two of the newest: the oldest
  // is found only once the listing's window has grown past the first one.
  std::vector<std::string> shas;
  for (int i = 0; i < 700; ++i) {
    fake->add("change " + std::to_string(i));
    // Names of our own: the fake's are not all distinct in a history this long.
    const std::string digits = std::to_string(i);
    fake->data().history.front().sha = std::string(40 - digits.size(), 'a') + digits;
    shas.push_back(fake->data().history.front().sha);
  }
  fake->note(shas[0], note(shas[0], "first"));
  fake->note(shas[697], note(shas[697], "line one\\nline two"));
  fake->note(shas[699], note(shas[699], "newest"));

  // With limit 2, the two newest sessions (699, then 697) answer, newest first.
  auto two = call("log_sessions", R"({"limit":2})");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(at(two->structured, "commits.0.commit"), '"' + shas[699] + '"');
  EXPECT_EQ(at(two->structured, "commits.1.prompt"), R"("line one\nline two")");
  EXPECT_EQ(at(two->structured, "commits.2"), "");
  // Each entry shows the sha's first 12 characters, the day, the subject, and the prompt with its
  // newline turned into a space.
  EXPECT_EQ(two->text, shas[699].substr(0, 12) + "  2024-05-01  change 699\n    prompt: newest\n" +
                           shas[697].substr(0, 12) + "  2024-05-01  change 697\n    prompt: line one line two\n");

  // Limit 5 asks for more sessions than exist, so the listing reads back to the oldest commit and
  // finds all three.
  auto all = call("log_sessions", R"({"limit":5})");
  ASSERT_TRUE(all);
  EXPECT_EQ(at(all->structured, "commits.2.commit"), '"' + shas[0] + '"');
  EXPECT_EQ(at(all->structured, "commits.3"), "");

  // Commit 600 lies between the newer sessions and the oldest. Limit 5 must read past it, so that
  // call fails.
  fake->data().failNoteOf = shas[600];
  auto broken = call("log_sessions", R"({"limit":5})");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("cannot list the history: ")) << broken.error().message;
  // What lies before the failure is enough for a smaller limit.
  EXPECT_TRUE(call("log_sessions", R"({"limit":2})"));
}

TEST_F(SessionTools, LogSessionsOnAHistoryWithoutSessions) {
  fake->add("one");
  // With "{}", the default limit applies; the result is an empty list plus a sentence in the text.
  auto none = call("log_sessions", "{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->structured, R"({"commits":[]})");
  EXPECT_EQ(none->text, "No commit of this branch carries a session.\n");
}

}  // namespace
}  // namespace vorl::mcp
