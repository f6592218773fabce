/*
 * Tests both tools through the same argument reading the server uses, against a FakeStore that
 * records blame requests and the contexts of opened stores. The tests check that the schemas parse
 * and list the fields in order, that search results follow time order and respect each filter, the
 * limit and undecodable notes, and that why_lines gives blame with sessions and passes the
 * normalized path, range and revision to blame. They also check that each failure carries its
 * exact message and names the argument at fault, or "" when none is.
 */
#include "mcp/search_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "mcp/json_at_test.hpp"
#include "support/fake_store.hpp"

namespace vorl::mcp {
namespace {

// The prompt, agent and timestamp are inserted into the JSON unescaped, so callers must write JSON
// escapes themselves, as "\\n" does below.
std::string note(std::string_view prompt, std::string_view agent, std::string_view timestamp) {
  return R"({"version": 1, "commit_sha": "", "message": "m", "prompt": ")" + std::string(prompt) + R"(", "agent": ")" +
         std::string(agent) + R"(", "author": "Ada <ada@example.com>", "timestamp": ")" + std::string(timestamp) +
         R"("})";
}

class SearchTools : public ::testing::Test {
 protected:
  // Each test gets a fresh fake store, so notes, blames and recorded requests never carry over
  // between tests.
  SearchTools() : fake(std::make_shared<test::FakeStore>()) {}

  // Calls a tool with JSON arguments as the server does: arguments that do
  // not fit its declaration fail naming the argument.
  std::expected<ToolOutput, ToolError> call(std::string_view name, std::string_view arguments) {
    // Fresh tools are built from the fake on every call. The shared_ptr is passed as the
    // StoreResult.
    return callOn(searchTools(std::shared_ptr<const store::Store>(fake)), name, arguments);
  }
  std::expected<ToolOutput, ToolError> callOn(const std::vector<Tool>& tools, std::string_view name,
                                              std::string_view arguments) {
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.name == name; });
    EXPECT_NE(tool, tools.end()) << name;
    // Arguments are read against the tool's parameter declarations first, so declaration errors
    // come back with their field name just as the server would report them.
    auto args = readArguments(tool->params, *json::parse(arguments));
    if (!args) return std::unexpected(ToolError{args.error().message, args.error().field});
    // The cancellation flag stays false throughout, so no call here is cancelled.
    return tool->call(*args, CallContext{cancelled, std::chrono::steady_clock::now()});
  }

  std::shared_ptr<test::FakeStore> fake;
  std::atomic<bool> cancelled{false};
};

TEST_F(SearchTools, SchemasParse) {
  const auto tools = searchTools(std::shared_ptr<const store::Store>(fake));
  // The schema of each of the two tools must be valid JSON, and the fields enum must follow the
  // Field order.
  ASSERT_EQ(tools.size(), 2u);
  for (const Tool& t : tools) {
    EXPECT_TRUE(json::parse(t.outputSchema)) << t.name;
    EXPECT_TRUE(json::parse(inputSchema(t.params))) << t.name;
  }
  EXPECT_EQ(at(inputSchema(tools[0].params), "properties.fields.items.enum"),
            R"(["prompt","reasoning","test_output","feedback","message","agent"])");
}

TEST_F(SearchTools, SearchSessionsGivesTheResultsOfTheSearch) {
  // c holds a note that does not decode, and d's prompt lacks "retry". commitsOf makes a the only
  // commit touching src.
  const std::string a = fake->add("a"), b = fake->add("b"), c = fake->add("c"), d = fake->add("d");
  fake->note(a, note("Retry the call", "codex", "2024-05-01T10:00:00Z"));
  fake->note(b, note("retry later, retry", "claude-code", "2024-05-03T10:00:00Z"));
  fake->note(c, "{not json");
  fake->note(d, note("nothing here", "codex", "2024-05-02T10:00:00Z"));
  fake->data().commitsOf[" -- src"] = {a};

  // b (2024-05-03) comes before a (2024-05-01). In "retry later, retry", the matches are [0,5]
  // and, after the 13 bytes "retry later, ", [13,18].
  auto all = call("search_sessions", R"({"text":"retry"})");
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(at(all->structured, "results.0"),
            R"({"commit":")" + b +
                R"(","index":0,"sessions":1,"timestamp":"2024-05-03T10:00:00Z","agent":"claude-code",)"
                R"("author":"Ada \u003cada@example.com\u003e","subject":"m","on_branch":true,"fields":["prompt"],)"
                R"("matches":{"prompt":[[0,5],[13,18]]}})");
  EXPECT_EQ(at(all->structured, "results.1.commit"), '"' + a + '"');
  EXPECT_EQ(at(all->structured, "results.2"), "");
  EXPECT_EQ(at(all->structured, "matched"), "2");
  EXPECT_EQ(at(all->structured, "malformed.0.commit"), '"' + c + '"');
  // The first block, up to the blank line, starts with b's 12-character prefix, its date, agent
  // and subject.
  EXPECT_EQ(all->text.substr(0, all->text.find("\n\n")),
            b.substr(0, 12) + "  2024-05-03  claude-code  m\n  prompt: retry later, retry");
  EXPECT_NE(all->text.find("\n\nmalformed session note on " + c.substr(0, 12) + ": "), std::string::npos) << all->text;

  // The filters and options reach the search.
  const struct {
    std::string args;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"text":"Retry"})", {a}},  // a capital: letter case counts
      {R"({"text":"r.try","regex":true})", {b, a}},
      {R"({"text":"retry","agent":"codex"})", {a}},
      {R"({"text":"ADA","author":"ada"})", {}},  // the author is a filter, not a field
      {R"({"text":"retry","author":"ADA"})", {b, a}},
      {R"({"text":"retry","since":"1714600000"})", {b}},
      {R"({"text":"retry","until":"1714600000"})", {a}},
      {R"({"text":"retry","path":"src"})", {a}},
      {R"({"text":"retry","fields":["reasoning","feedback"]})", {}},
      {R"({"text":"codex","fields":["agent"]})", {d, a}},
  };
  // 1714600000 falls after a's 1714557600 (2024-05-01T10:00:00Z) and before b, so since keeps only
  // b and until keeps only a. "Retry" has a capital, so letter case counts. author only filters,
  // so the text "ADA" matches no field.
  for (const auto& k : cases) {
    auto got = call("search_sessions", k.args);
    ASSERT_TRUE(got) << k.args << ": " << got.error().message;
    std::vector<std::string> commits;
    // Results are read by index until at() returns an empty string for a missing one.
    for (std::size_t i = 0; !at(got->structured, "results." + std::to_string(i)).empty(); ++i) {
      commits.push_back(
          json::decodeString(*json::parse(at(got->structured, "results." + std::to_string(i) + ".commit"))));
    }
    EXPECT_EQ(commits, k.want) << k.args;
    if (k.want.empty()) {
      EXPECT_TRUE(got->text.starts_with("No session matches.\n")) << got->text;
    }
  }

  // The limit keeps the newest and says how many more there are.
  auto one = call("search_sessions", R"({"text":"retry","limit":1})");
  ASSERT_TRUE(one);
  EXPECT_EQ(at(one->structured, "results.1"), "");
  EXPECT_EQ(at(one->structured, "matched"), "2");
  EXPECT_NE(one->text.find("\n\n(the newest 1 of 2 matching sessions; a larger limit shows more)\n"), std::string::npos)
      << one->text;

  // Each call searched through a store made for it (under its cancellation).
  EXPECT_EQ(fake->data().contexts.size(), 1 + std::size(cases) + 1);
}

TEST_F(SearchTools, WhyLinesGivesTheBlameWithSessions) {
  const std::string a = fake->add("first"), b = fake->add("second");
  // The JSON escape makes b's prompt two lines, "make it so" and "please".
  fake->note(b, note("make it so\\nplease", "claude-code", "2024-05-01T10:00:00Z"));
  const std::string porcelain = a +
                                " 1 1 1\nauthor Ann\nauthor-mail <ann@example.com>\nauthor-time 1714557600\n"
                                "author-tz +0000\nsummary first\nfilename src/f.txt\n\tone\n" +
                                b +
                                " 2 2 1\nauthor Bob\nauthor-time 1714557601\nauthor-tz +0000\nsummary second\n"
                                "filename src/f.txt\n\ttwo\n";
  fake->data().blames["HEAD:src/f.txt"] = porcelain;
  const std::string older = a.substr(0, 8);
  // Blames are keyed "revision:path", so a blame asked with rev set to a's 8-character prefix
  // finds this output under that name as given.
  fake->data().blames[older + ":src/f.txt"] = porcelain;

  auto got = call("why_lines", R"({"path":"src/f.txt"})");
  ASSERT_TRUE(got) << got.error().message;
  // a has no note, so its sessions are empty and its error is null.
  EXPECT_EQ(at(got->structured, "commits.0"),
            R"({"commit":")" + a +
                R"(","author":"Ann","author_mail":"\u003cann@example.com\u003e","date":"2024-05-01T10:00:00Z",)"
                R"("summary":"first","boundary":false,"lines":[[1,1]],"sessions":[],"error":null})");
  EXPECT_EQ(at(got->structured, "commits.1.lines"), "[[2,2]]");
  EXPECT_EQ(at(got->structured, "commits.1.sessions.0.prompt"), R"("make it so\nplease")");
  EXPECT_EQ(at(got->structured, "commits.2"), "");
  EXPECT_EQ(got->text, a.substr(0, 12) + "  2024-05-01  Ann  first\n  line 1\n  no session\n\n" + b.substr(0, 12) +
                           "  2024-05-01  Bob  second\n  line 2\n  session: claude-code, 2024-05-01 10:00:00 UTC\n"
                           "    make it so\n    please\n  vorl show " +
                           b.substr(0, 12) + "\n");

  // What is asked of blame: the path from the top-level directory, the lines
  // and the revision.
  const struct {
    std::string args;
    std::string rev;
    std::int64_t first, last;
  } asked[] = {
      {R"({"path":"src/f.txt"})", "HEAD", 0, 0},
      {R"({"path":"src/f.txt","start":2})", "HEAD", 2, 2},
      {R"({"path":"src/f.txt","end":2})", "HEAD", 1, 2},
      {R"({"path":"src/f.txt","start":2,"end":2})", "HEAD", 2, 2},
      {R"({"path":"/fake/repo/src/f.txt","start":1,"end":2,"rev":")" + older + R"("})", older, 1, 2},
      {R"({"path":"./src/../src/f.txt"})", "HEAD", 0, 0},
  };
  // The log is cleared for each case, so every call must make exactly one blame request, always
  // for "src/f.txt" whether the path was given absolute or with "./" and "..".
  for (const auto& k : asked) {
    fake->data().blamed.clear();
    ASSERT_TRUE(call("why_lines", k.args)) << k.args;
    ASSERT_EQ(fake->data().blamed.size(), 1u) << k.args;
    const store::BlameRequest& r = fake->data().blamed[0];
    EXPECT_EQ(r.path, "src/f.txt") << k.args;
    EXPECT_EQ(r.revision, k.rev) << k.args;
    EXPECT_EQ(r.first, k.first) << k.args;
    EXPECT_EQ(r.last, k.last) << k.args;
  }
}

TEST_F(SearchTools, Failures) {
  fake->add("first");
  // The commit "first" lets HEAD resolve. The blame output registered for bad.txt cannot be
  // parsed.
  fake->data().blames["HEAD:bad.txt"] = "garbage\n";
  // field: the argument at fault; "" for a failed call the model reads.
  const struct {
    // A field of "" marks a failure that is not about any argument.
    std::string tool, args, field, message;
  } cases[] = {
      {"search_sessions", "{}", "text", R"(argument "text" is required)"},
      {"search_sessions", R"({"text":""})", "text", R"(argument "text": empty search text)"},
      {"search_sessions", R"({"text":"(a","regex":true})", "text",
       R"(argument "text": invalid regular expression: missing ): (a)"},
      {"search_sessions", R"({"text":"x","fields":[]})", "fields", R"(argument "fields" names no field)"},
      {"search_sessions", R"({"text":"x","fields":["diff"]})", "fields",
       R"(argument "fields" may hold only: prompt, reasoning, test_output, feedback, message, agent)"},
      {"search_sessions", R"({"text":"x","since":"soon"})", "since", R"(argument "since": not a date: "soon")"},
      {"search_sessions", R"({"text":"x","until":"2 weeks ago"})", "until",
       R"(argument "until": fake: cannot read the date 2 weeks ago)"},
      {"search_sessions", R"({"text":"x","limit":0})", "limit", R"(argument "limit" must be an integer from 1 to 500)"},
      {"search_sessions", R"({"text":"x","regex":"yes"})", "regex", R"(argument "regex" must be true or false)"},
      {"why_lines", R"({"start":1})", "path", R"(argument "path" is required)"},
      {"why_lines", R"({"path":"f.txt","start":0})", "start",
       R"(argument "start" must be an integer from 1 to 2147483647)"},
      {"why_lines", R"({"path":"f.txt","start":3,"end":2})", "end", R"(argument "end" must not be less than "start")"},
      {"why_lines", R"({"path":"../elsewhere/f.txt"})", "", "path outside the repository: ../elsewhere/f.txt"},
      {"why_lines", R"({"path":"/fake/repo"})", "", "/fake/repo is a directory"},
      {"why_lines", R"({"path":"missing.txt"})", "", "no file missing.txt in HEAD"},
      {"why_lines", R"({"path":"f.txt","rev":"v2"})", "",
       "revision \"v2\" does not name a commit: fake: unknown revision v2"},
      {"why_lines", R"({"path":"bad.txt"})", "", "blame output line 1: expected a commit name"},
  };
  for (const auto& k : cases) {
    auto got = call(k.tool, k.args);
    ASSERT_FALSE(got) << k.tool << " " << k.args;
    EXPECT_EQ(got.error().field, k.field) << k.tool << " " << k.args;
    EXPECT_EQ(got.error().message, k.message) << k.tool << " " << k.args;
  }

  // Reading any note fails, so the search reports a run error with its prefix.
  fake->data().failEachNote = "fake: git died";
  auto broken = call("search_sessions", R"({"text":"x"})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "cannot search the notes: fake: git died");

  // The tools are built from a failed store result, and each call then reports the open failure
  // with no argument named.
  const auto closed = searchTools(fail("not a git repository: /nowhere"));
  for (const auto& [name, args] : {std::pair{"search_sessions", R"({"text":"x"})"}, {"why_lines", R"({"path":"f"})"}}) {
    auto unopened = callOn(closed, name, args);
    ASSERT_FALSE(unopened) << name;
    EXPECT_EQ(unopened.error().message, "cannot open the repository: not a git repository: /nowhere");
  }
}

}  // namespace
}  // namespace vorl::mcp
