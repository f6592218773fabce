/*
 * Checks the transcript parser, which turns a Claude Code, Codex CLI or Gemini CLI log into an
 * Extract: the session id, the prompts a person typed, and the assistant's text and thinking, each
 * list kept in file order. Input reaches Parse in three ways here. It can come from a std::istream
 * through the parse helper, or from a reader callback that fills a buffer and returns a count,
 * zero at the end. It can also come from a file descriptor with a name used in error messages. The
 * synthetic tests pin the line rules, the detection of each format and the limits, and the
 * RealLogs tests run the same code over logs kept under tests/data.
 */
#include "transcript/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/unique_fd.hpp"

namespace vorl::transcript {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The bytes the parser puts in place of each lone surrogate escape and of each byte of invalid
// UTF-8, as LoneSurrogatesAndInvalidUtf8AreReplaced expects.
const std::string kFFFD = "\xEF\xBF\xBD";

// Parses text from an in-memory stream. A failure is recorded with its message but does not end
// the test, and an empty Extract is returned so that the caller's own checks still run and fail
// visibly.
Extract parse(const std::string& text) {
  std::istringstream in(text);
  auto r = Parse(in);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Extract{};
}

// Builds one Claude Code user line. content is pasted in as raw JSON, so a prompt must come
// already quoted, as R"("x")". An empty source leaves the promptSource key out altogether, which
// is how these tests write a line without a marker.
std::string user(std::string_view content, std::string_view source = "typed") {
  std::string s = R"({"type":"user","message":{"role":"user","content":)" + std::string(content) + "}";
  if (!source.empty()) s += R"(,"promptSource":")" + std::string(source) + "\"";
  return s + "}";
}

// Builds one Claude Code assistant line; content is raw JSON, either a quoted string or an array
// of blocks.
std::string assistant(std::string_view content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + std::string(content) + "}}";
}

// Lines of nothing but whitespace are neither an error nor an unknown format: parse expects a
// value here, and every field stays empty.
TEST(Parse, EmptyAndBlankStreams) {
  for (const char* text : {"", "\n", "  \n\r\n\t\n", "\n\n   "}) {
    Extract e = parse(text);
    EXPECT_EQ(e.SessionID, "");
    EXPECT_TRUE(e.Prompts.empty());
    EXPECT_TRUE(e.Text.empty());
    EXPECT_TRUE(e.Thinking.empty());
  }
}

TEST(Parse, LineSplittingAndSkippedLines) {
  // Windows line ends, a last line without a line feed, and lines that do not
  // decode (not JSON, an array, trailing text, a wrongly typed listed key)
  // between lines that do.
  std::string text = user(R"("  first\n")") + "\r\n" +   //
                     "not json at all\r\n" +             //
                     "[1,2,3]\n" +                       //
                     "\"just a string\"\n" +             //
                     "null\n" +                          //
                     user(R"("trailing")") + " x\n" +    //
                     R"({"type":"user","promptSource":"typed","isSidechain":"no","sessionId":"s0","message":{"content":"bad side"}})" "\n" +
                     R"({"type":"user","promptSource":1,"message":{"content":"bad source"}})" "\n" +
                     R"({"type":"user","promptSource":"typed","sessionId":7,"message":{"content":"bad id"}})" "\n" +
                     R"({"type":["user"],"promptSource":"typed","message":{"content":"bad type"}})" "\n" +
                     "   \t " + user(R"("second")", "queued") + " \r\n" +
                     "\xC2\xA0" + user(R"("third")") + "\xE3\x80\x80\n" +
                     user(R"("last")");
  // Each bad line is dropped on its own while the lines around it still count. Padding before and
  // after a line, including the multibyte padding around the third, is trimmed before decoding,
  // and the first prompt loses its own spaces and line feed.
  Extract e = parse(text);
  EXPECT_EQ(e.Prompts, (Strings{"first", "second", "third", "last"}));
  // The only session ids sit on lines that are dropped whole, one for its string isSidechain and
  // one for its numeric sessionId, so none is kept.
  EXPECT_EQ(e.SessionID, "");
  // A carriage return on the last line is dropped too.
  EXPECT_EQ(parse(user(R"("x")") + "\r").Prompts, Strings{"x"});
}

TEST(Parse, PromptSources) {
  std::string text = user(R"("a")", "") + "\n" + user(R"("b")", "hook") + "\n" + user(R"("c")", "Typed") + "\n" +
                     user(R"(" \t\n d e \n")", "typed") + "\n" + user(R"("f")", "queued") + "\n" +
                     user(R"("   ")", "typed") + "\n" +
                     R"({"type":"user","promptSource":null,"message":{"content":"g"}})" "\n" +
                     R"({"type":"user","promptSource":"typed","promptSource":null,"message":{"content":"h"}})" "\n" +
                     R"({"TYPE":"user","PromptSource":"typed","MESSAGE":{"CONTENT":"i"}})" "\n" +
                     R"({"type":"User","promptSource":"typed","message":{"content":"j"}})" "\n" +
                     R"({"type":"user","promptSource":"typed","message":{"content":"k1"},"message":{"content":"k2"}})" "\n" +
                     R"({"type":"user","promptSource":"typ\u0065d","message":{"content":"l"}})" "\n";
  // Only "typed" and "queued" count, compared case-sensitively and after unescaping, so "Typed"
  // and "hook" lose while the escaped "l" line wins. Key names match in any case, and a later
  // duplicate key replaces an earlier one (k2, not k1). A null duplicate leaves the earlier value
  // standing, so "h" keeps "typed". A prompt is trimmed at both ends only, and one of nothing but
  // spaces is dropped. Line "a" carries no source at all, and once any line in the file has one,
  // such lines stop counting.
  EXPECT_EQ(parse(text).Prompts, (Strings{"d e", "f", "h", "i", "k2", "l"}));
}

TEST(Parse, UserContentThatIsNoString) {
  std::string text = user(R"([{"type":"text","text":"in a block"}])") + "\n" + user(R"({"text":"x"})") + "\n" +
                     user("42") + "\n" + user("null") + "\n" +
                     R"({"type":"user","promptSource":"typed"})" "\n" +
                     R"({"type":"user","promptSource":"typed","message":"content"})" "\n" +
                     R"({"type":"user","promptSource":"typed","message":{"role":5,"content":"bad role"}})" "\n";
  // In a file with prompt sources only a string content is a prompt: a text-block array, an
  // object, a number or null give nothing. So do lines whose message is missing or is a string,
  // and lines whose role is not a string.
  EXPECT_TRUE(parse(text).Prompts.empty());
}

TEST(Parse, SessionIdAndSideChains) {
  std::string text =
      "garbage {\"sessionId\":\"nope\"}\n"
      R"({"type":"user","sessionId":"skip","isSidechain":"yes"})" "\n"
      R"({"type":"user","promptSource":"typed","isSidechain":true,"sessionId":"","message":{"content":"side"}})" "\n"
      R"({"type":"summary","sessionId":"s1","isSidechain":true})" "\n"
      R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"side text"}]}})" "\n"
      R"({"type":"user","promptSource":"typed","sessionId":"s2","isSidechain":false,"message":{"content":"main"}})" "\n"
      R"({"type":"user","promptSource":"typed","isSidechain":true,"isSidechain":null,"message":{"content":"still side"}})" "\n";
  Extract e = parse(text);
  // The session id comes from the first decoded line that holds a non-empty one, sidechain or not.
  // The garbage line is not JSON, the "yes" line is dropped for its wrongly typed isSidechain, and
  // the empty id is passed over. The later "s2" does not replace "s1".
  EXPECT_EQ(e.SessionID, "s1");
  // Sidechain lines add no prompt or text. The last line stays a sidechain because its null
  // duplicate does not clear the earlier true.
  EXPECT_EQ(e.Prompts, Strings{"main"});
  EXPECT_TRUE(e.Text.empty());
}

TEST(Parse, AssistantBlocks) {
  std::string text =
      assistant(R"([{"type":"thinking","thinking":"  hmm  "},{"type":"text","text":"A"},)"
                R"({"type":"tool_use","id":"t","name":"Bash","input":{"command":"ls","text":5}},)"
                R"({"type":"Text","text":"wrong case"},{"type":"text","text":" \n "},null,{"type":"text","text":"B\n"}])") +
      "\n" + assistant(R"("a plain string")") + "\n" +
      assistant(R"([{"type":"text","text":"lost"},{"type":"text","text":5}])") + "\n" +
      assistant(R"([{"type":"text","text":"lost too"},"stray"])") + "\n" +
      assistant(R"({"type":"text","text":"object"})") + "\n" +
      assistant(R"([{"type":"text","text":"C","thinking":null},{"TYPE":"thinking","Thinking":"T2"}])") + "\n" +
      // Assistant lines need no prompt source; the typed one is ignored there.
      R"({"type":"assistant","promptSource":"typed","message":{"content":[{"type":"text","text":"D"}]}})";
  Extract e = parse(text);
  // A line's blocks count only if its whole content array decodes. A block whose text is a number,
  // or an element that is a bare string, drops every block of that line ("lost", "lost too"),
  // while a null element is just skipped. Block types are case-sensitive, so "Text" gives nothing,
  // and whitespace-only text is dropped. tool_use blocks and a plain string or object content give
  // nothing. The numeric "text" inside the tool's input does not matter, since it belongs to input
  // and not to the block.
  EXPECT_EQ(e.Text, (Strings{"A", "B", "C", "D"}));
  // Thinking is trimmed like text, and its key names match in any case, so the "TYPE"/"Thinking"
  // block counts.
  EXPECT_EQ(e.Thinking, (Strings{"hmm", "T2"}));
  EXPECT_TRUE(e.Prompts.empty());
}

TEST(Parse, LoneSurrogatesAndInvalidUtf8AreReplaced) {
  std::string text = user(R"("cut emoji \ud83d")") + "\n" + user("\"bad \xff byte \xE2\x82\"") + "\n" +
                     user(R"("pair \ud83d\ude00 ok")") + "\n" +
                     assistant("[{\"type\":\"text\",\"text\":\"\\udc00 x \xC0\xAF\"}]") + "\n";
  Extract e = parse(text);
  // A broken multi-byte sequence is replaced byte by byte, so each two-byte one yields two
  // replacements. A proper surrogate pair escape becomes its single four-byte character.
  EXPECT_EQ(e.Prompts, (Strings{"cut emoji " + kFFFD, "bad " + kFFFD + " byte " + kFFFD + kFFFD,
                                "pair \xF0\x9F\x98\x80 ok"}));
  EXPECT_EQ(e.Text, (Strings{kFFFD + " x " + kFFFD + kFFFD}));
}

TEST(Parse, LineLengthLimit) {
  // The longest line that fits, as a valid prompt, then one byte more.
  std::string head = R"({"type":"user","promptSource":"typed","message":{"content":")";
  std::string tail = "\"}}";
  // Pads a valid prompt line to exactly kMaxLine bytes, not counting its line feed; the assert
  // below pins that limit at 16777215.
  std::string line = head + std::string(kMaxLine - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(line.size(), 16777215u);
  Extract e = parse(user(R"("before")") + "\n" + line + "\n" + user(R"("after")") + "\n");
  ASSERT_EQ(e.Prompts.size(), 3u);
  // The long prompt comes through whole and the line after it is still read, so a line of exactly
  // the limit is accepted.
  EXPECT_EQ(e.Prompts[1].size(), kMaxLine - head.size() - tail.size());
  EXPECT_EQ(e.Prompts[2], "after");
  // Without a line feed at the end, too.
  EXPECT_EQ(parse(line).Prompts.size(), 1u);

  // One more byte fails the whole parse, not just that line. A carriage return counts toward the
  // limit before it would be stripped, and a last line with no line feed is measured the same way.
  for (const std::string& bad : {line + "x\n", line + "\r\n", line + "x"}) {
    std::istringstream in(user(R"("before")") + "\n" + bad + user(R"("after")") + "\n");
    auto r = Parse(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().ends_with("token too long")) << r.error().message();
  }
}

TEST(Parse, ReadErrorsAreReturned) {
  int calls = 0;
  // The reader fills p with up to n bytes and returns the count. Here its second call fails, and
  // Parse returns that error unchanged, dropping the prompt it had already read.
  auto r = Parse([&calls](char* p, std::size_t n) -> Result<std::size_t> {
    if (calls++ == 0) {
      std::string s = user(R"("x")") + "\n";
      std::size_t k = std::min(n, s.size());
      std::copy_n(s.data(), k, p);
      return k;
    }
    return fail("read boom: I/O error");
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read boom: I/O error");

  const UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir.valid());
  // Reading a directory fails, and the message is "read ", the name passed in, then the system's
  // error text.
  auto d = Parse(dir.get(), "/");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "read /: Is a directory");
}

TEST(Parse, SmallReadsSplitLinesAnywhere) {
  std::string text = user(R"("one")") + "\r\n" + assistant(R"([{"type":"text","text":"two"}])") + "\r\n" +
                     user(R"("three")");
  // The reader hands out at most chunk bytes per call and returns zero once text is used up.
  // Lines, and the carriage return before each line feed, are therefore split at every possible
  // point.
  for (std::size_t chunk : {1u, 2u, 3u, 7u}) {
    std::size_t pos = 0;
    auto r = Parse([&](char* p, std::size_t n) -> Result<std::size_t> {
      std::size_t k = std::min({n, chunk, text.size() - pos});
      std::copy_n(text.data() + pos, k, p);
      pos += k;
      return k;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Prompts, (Strings{"one", "three"})) << chunk;
    EXPECT_EQ(r->Text, Strings{"two"}) << chunk;
  }
}

// Prompt joins prompts with a blank line. Reasoning joins the text the same way and, when asked,
// adds the thinking after a "--- thinking ---" header. A section with nothing in it is left out
// along with its separator, and Reasoning(false) ignores thinking entirely.
TEST(Extract, PromptAndReasoningJoins) {
  Extract e;
  EXPECT_EQ(e.Prompt(), "");
  EXPECT_EQ(e.Reasoning(true), "");
  e.Prompts = {"P", "Q"};
  EXPECT_EQ(e.Prompt(), "P\n\nQ");
  e.Thinking = {"T"};
  EXPECT_EQ(e.Reasoning(false), "");
  EXPECT_EQ(e.Reasoning(true), "--- thinking ---\n\nT");
  e.Text = {"A", "B"};
  EXPECT_EQ(e.Reasoning(false), "A\n\nB");
  EXPECT_EQ(e.Reasoning(true), "A\n\nB\n\n--- thinking ---\n\nT");
  e.Thinking = {"T", "U"};
  EXPECT_EQ(e.Reasoning(true), "A\n\nB\n\n--- thinking ---\n\nT\n\nU");
  e.Thinking.clear();
  EXPECT_EQ(e.Reasoning(true), "A\n\nB");
}

TEST(Helpers, UserTextAndAssistantBlocks) {
  // userText takes a message object and gives its trimmed content only when that content is a
  // string. Text blocks, null, empty input or input that is not JSON all give "".
  EXPECT_EQ(userText(R"({"role":"user","content":"  hi  "})"), "hi");
  EXPECT_EQ(userText(R"({"content":[{"type":"text","text":"hi"}]})"), "");
  EXPECT_EQ(userText("not json"), "");
  EXPECT_EQ(userText(""), "");
  EXPECT_EQ(userText("null"), "");
  // assistantBlocks splits a message's content array into its text and thinking lists. A string
  // content or broken JSON gives empty lists.
  auto b = assistantBlocks(R"({"content":[{"type":"text","text":"a"},{"type":"thinking","thinking":"t"}]})");
  EXPECT_EQ(b.text, Strings{"a"});
  EXPECT_EQ(b.thinking, Strings{"t"});
  EXPECT_TRUE(assistantBlocks(R"({"content":"plain"})").text.empty());
  EXPECT_TRUE(assistantBlocks("[").text.empty());
  // These are the prompt sources that count as typed. The transparent std::less<> lets a
  // string_view be looked up without building a string.
  EXPECT_EQ(typedSources, (std::set<std::string, std::less<>>{"queued", "typed"}));
}

// Older Claude Code transcripts, and the other agents' logs.
fs::path corpus() { return fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "transcripts"; }
// Holds the agents' logs, one folder per agent; the "../transcripts/" cases below reach the
// corpus() folder from here.
fs::path agents() { return fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "agents"; }

// Opens p read-only and parses it; UniqueFd closes the descriptor when this returns. A failed open
// gives only "open " and the path, without the system's reason.
Result<Extract> parseFile(const fs::path& p) {
  const UniqueFd fd(::open(p.c_str(), O_RDONLY));
  if (!fd.valid()) return fail("open " + p.string());
  return Parse(fd.get(), p.string());
}

// Real logs of each agent, read by hand: the prompts a person typed, and how
// much assistant text and reasoning each holds.
TEST(RealLogs, PromptsAsAPersonReadsThem) {
  // Each case gives a file under agents(), the format detection must report, the exact prompts,
  // and the expected counts of text and thinking entries.
  struct Case {
    std::string file;
    Format format;
    Strings prompts;
    std::size_t text, thinking;
  };
  const std::vector<Case> cases = {
      {"claude/codemie__4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl", Format::ClaudeCode,
       {"create hello.py, md and js", "update py with one liner comment", "delete js"}, 4, 0},
      {"claude/agent-history__real_sessions__claude__session-01.jsonl", Format::ClaudeCode, {"[REDACTED_PROMPT]"}, 1, 0},
      {"../transcripts/spotter__short.jsonl", Format::ClaudeCode, {"mix phx.server doesnt seem to start"}, 1, 1},
      // A caveat meta line, a /mcp echo and its output are not prompts.
      {"../transcripts/spotter__tool_heavy.jsonl", Format::ClaudeCode,
       {"start phoenix in background",
        "scrolling back in xterm.js still does not work (maybe because outer web catches it)? websearch xterm.js "
        "tmux interactions"},
       1, 1},
      // A slash-command echo and its expansion (a meta line) are not prompts.
      {"../transcripts/spotter__subagent.jsonl", Format::ClaudeCode, {"create the beads"}, 7, 4},
      {"../transcripts/simonw__sample_session.jsonl", Format::ClaudeCode,
       {"Create a hello world function", "Now add a goodbye function"}, 2, 0},
      {"codex/codemie__rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl", Format::Codex,
       {"what is current repository about? summarize purpuse and explain goals"}, 0, 1},
      {"codex/agent-history__real_sessions__codex__session-01.jsonl", Format::Codex, {"[REDACTED_PROMPT]"}, 1, 0},
      {"gemini/codemie__session-2025-12-01T21-45-5b959dae.json", Format::Gemini,
       {"hi", "Explain what this is",
        "Make a copy of lead_memory.txt name it as lead_gemini.txt and optimize this instructions to be shorter, "
        "consice but without loosing functionality"},
       3, 18},
  };
  // Each log must parse, be detected as its own format and yield a session id, on top of the exact
  // prompts and counts.
  for (const Case& c : cases) {
    auto r = parseFile(agents() / c.file);
    ASSERT_TRUE(r.has_value()) << c.file << ": " << r.error().message();
    EXPECT_EQ(r->Source, c.format) << c.file;
    EXPECT_EQ(r->Prompts, c.prompts) << c.file;
    EXPECT_EQ(r->Text.size(), c.text) << c.file;
    EXPECT_EQ(r->Thinking.size(), c.thinking) << c.file;
    EXPECT_FALSE(r->SessionID.empty()) << c.file;
  }

  // The 1.0.x shape: prompts as text-block arrays; a bare caveat, a command
  // echo and its output between them.
  auto old = parseFile(corpus() / "daaain__edge_cases.jsonl");
  // This file has no prompt sources, yet prompts written as text-block arrays still count. The
  // caveat, the echo and its output do not, which leaves three.
  ASSERT_TRUE(old);
  ASSERT_EQ(old->Prompts.size(), 3u);
  EXPECT_TRUE(old->Prompts[0].starts_with("Here's a message with some **markdown**"));
  EXPECT_TRUE(old->Prompts[2].starts_with("Testing special characters: caf\xC3\xA9"));

  // Every reply of the journal is written twice under one id: each counts once.
  auto journal = parseFile(agents() / "gemini/toolpath__test-fixtures__gemini__convo.jsonl");
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->Source, Format::Gemini);
  EXPECT_EQ(journal->SessionID, "9534b902-4b8a-437e-ba2e-2e4db4b82fec");
  ASSERT_EQ(journal->Prompts.size(), 1u);
  EXPECT_TRUE(journal->Prompts[0].starts_with("You're going to walk through a small set of tasks"));
  // 11 is the count once each doubled reply is folded into one.
  EXPECT_EQ(journal->Text.size(), 11u);
}

// Every older transcript reads as Claude Code; those of a main conversation
// hold typed prompts although none is marked, a sub-agent's hold none.
TEST(RealLogs, OlderClaudeTranscriptsYieldTheirPrompts) {
  // Checking that the folder exists keeps a missing corpus from passing with no file checked; the
  // count at the end does the same for a folder emptied of logs.
  ASSERT_TRUE(fs::is_directory(corpus())) << corpus();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus())) {
    if (entry.path().extension() != ".jsonl") continue;
    ++files;
    auto r = parseFile(entry.path());
    ASSERT_TRUE(r.has_value()) << entry.path() << ": " << r.error().message();
    EXPECT_EQ(r->Source, Format::ClaudeCode) << entry.path();
    EXPECT_FALSE(r->SessionID.empty()) << entry.path();
    std::string name = entry.path().filename().string();
    // Here a sub-agent log is known only by its file name. It must give no prompts, and every
    // other file must give at least one even with no prompt-source markers.
    bool subagent = name.find("__subagents__") != std::string::npos || name == "ccrider__agent-session.jsonl";
    EXPECT_EQ(r->Prompts.empty(), subagent) << entry.path();
  }
  EXPECT_GE(files, 16);
}

TEST(RealLogs, SampleSessionAsAReaderSeesIt) {
  auto r = parseFile(corpus() / "simonw__sample_session.jsonl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SessionID, "test-session-id");
  // The assistant's text blocks come out one entry each, in file order.
  EXPECT_EQ(r->Text, (Strings{"I'll create that function for you.", "Done! The hello function is ready."}));
  EXPECT_TRUE(r->Thinking.empty());
}

TEST(RealLogs, RealSessionTextAndThinking) {
  // A text block of two line feeds is dropped; tool calls and tool results
  // give nothing.
  auto r = parseFile(corpus() / "spotter__short.jsonl");
  ASSERT_TRUE(r);
  // The session id is the file's own, and only the blocks holding words survive.
  EXPECT_EQ(r->SessionID, "55604662-cf2a-4331-851a-ec234028f8ca");
  EXPECT_EQ(r->Text, Strings{"Let me check the project structure and try running the server to see the error."});
  EXPECT_EQ(r->Thinking, Strings{"The user is having trouble starting their Phoenix server. Let me check what's happening by "
                                 "trying to run the command and looking at the project structure."});
}

// --- Claude Code transcripts written before prompt sources.

std::string oldUser(std::string_view content, std::string_view extra = "") {
  // Builds a Claude Code user line with no promptSource and session id "s". extra is pasted before
  // "message", so it must be whole JSON members ending in a comma, as R"("isMeta":true,)".
  return R"({"type":"user","sessionId":"s",)" + std::string(extra) + R"("message":{"role":"user","content":)" +
         std::string(content) + "}}";
}

TEST(OldClaude, WhatCountsAsTyped) {
  struct Case {
    std::string line;
    std::string prompt;  // "" when the line is no prompt
  };
  // A string prompt is trimmed. A text-block array joins its text with a blank line and skips
  // images, but any tool_result in it makes the line no prompt. Lines flagged isMeta,
  // isCompactSummary or isSidechain give nothing. So do command echoes and their output, shell
  // input and output, the caveat, the interrupt notice, task notifications and the continuation
  // notice even without a flag. A leading system-reminder or opened-file tag is cut and the rest
  // kept, and pasted-content tags are unwrapped with their text kept.
  const std::vector<Case> cases = {
      {oldUser(R"("  fix the retry loop \n")"), "fix the retry loop"},
      {oldUser(R"([{"type":"text","text":"first"},{"type":"image","source":{}},{"type":"text","text":"second"}])"),
       "first\n\nsecond"},
      {oldUser(R"([{"type":"tool_result","tool_use_id":"t","content":"ok"}])"), ""},
      {oldUser(R"([{"type":"text","text":"look"},{"type":"tool_result","content":"x"}])"), ""},
      {oldUser(R"("meta")", R"("isMeta":true,)"), ""},
      {oldUser(R"("This session is being continued from a previous conversation that ran out of context.")",
               R"("isCompactSummary":true,)"),
       ""},
      {oldUser(R"("side")", R"("isSidechain":true,)"), ""},
      {oldUser(
           R"("<command-name>/review</command-name>\n<command-message>review</command-message>\n<command-args>the parser</command-args>")"),
       ""},
      {oldUser(R"("<local-command-stdout>done</local-command-stdout>")"), ""},
      {oldUser(R"("<bash-input>ls</bash-input>")"), ""},
      {oldUser(R"("<bash-stdout>a.txt</bash-stdout><bash-stderr></bash-stderr>")"), ""},
      {oldUser(
           R"("Caveat: The messages below were generated by the user while running local commands. DO NOT respond.")"),
       ""},
      {oldUser(R"([{"type":"text","text":"[Request interrupted by user for tool use]"}])"), ""},
      {oldUser(R"("<task-notification>\n<task-id>b1</task-id>\n</task-notification>")"), ""},
      {oldUser(R"("This session is being continued from a previous conversation that ran out of context.")"), ""},
      {oldUser(R"("<system-reminder>\nctx\n</system-reminder>\n  why does it hang?")"), "why does it hang?"},
      {oldUser(R"("<system-reminder>only injected</system-reminder>")"), ""},
      {oldUser(R"("<ide_opened_file>The user opened a.go</ide_opened_file>explain this")"), "explain this"},
      {oldUser(R"("<pasted_content id=\"p1\">stack trace</pasted_content id=\"p1\"> what broke?")"),
       "stack trace what broke?"},
      {oldUser("42"), ""},
  };
  for (const Case& c : cases) {
    Extract e = parse(c.line + "\n");
    // Each line is parsed alone, so no line with a prompt source can change which rule applies to
    // it.
    EXPECT_EQ(e.Prompts, c.prompt.empty() ? Strings{} : Strings{c.prompt}) << c.line;
  }
}

TEST(OldClaude, ASingleSourceAnywhereMakesTheMarkersDecide) {
  std::string unmarked = oldUser(R"("typed long ago")") + "\n";
  EXPECT_EQ(parse(unmarked).Prompts, Strings{"typed long ago"});
  // The marked line comes last, and still decides for the whole file.
  EXPECT_EQ(parse(unmarked + user(R"("marked")") + "\n").Prompts, Strings{"marked"});
  // A hook source is not typed, yet it still switches the whole file to markers, which leaves no
  // prompt at all.
  EXPECT_TRUE(parse(unmarked + user(R"("by a hook")", "hook") + "\n").Prompts.empty());
}

TEST(Claude, QueuedCommandsCountInFileOrder) {
  // Builds an attachment line of type queued_command with the given mode and a raw JSON prompt.
  auto queued = [](std::string_view mode, std::string_view prompt) {
    return R"({"type":"attachment","attachment":{"type":"queued_command","commandMode":")" + std::string(mode) +
           R"(","prompt":)" + std::string(prompt) + R"(,"origin":{"kind":"human"}}})";
  };
  std::string text = user(R"("one")") + "\n" + queued("prompt", R"("  two ")") + "\n" +
                     queued("task-notification", R"("<task-notification>x</task-notification>")") + "\n" +
                     queued("prompt", R"([{"type":"text","text":"three"},{"type":"image"}])") + "\n" +
                     R"({"type":"attachment","attachment":{"type":"other","commandMode":"prompt","prompt":"no"}})" "\n" +
                     user(R"("four")", "queued") + "\n";
  // Only queued_command attachments with commandMode "prompt" count. Their prompt is trimmed, or
  // taken from the text blocks of an array, and they fall in file order among the user lines.
  EXPECT_EQ(parse(text).Prompts, (Strings{"one", "two", "three", "four"}));
  // In a file without prompt sources as well.
  EXPECT_EQ(parse(oldUser(R"("a")") + "\n" + queued("prompt", R"("b")") + "\n").Prompts, (Strings{"a", "b"}));
}

// --- Codex CLI rollouts.

std::string codex(std::string_view type, std::string_view payload) {
  // Builds one Codex rollout line wrapping payload. It ends with its own line feed, so lines can
  // be joined directly.
  return R"({"timestamp":"2026-01-02T16:39:45.349Z","type":")" + std::string(type) + R"(","payload":)" +
         std::string(payload) + "}\n";
}

std::string codexUser(std::string_view text) {
  // Builds a user response_item with one input_text part; text is raw JSON.
  return codex("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" +
                                    std::string(text) + "}]}");
}

TEST(Codex, PromptsTextAndReasoning) {
  // The session_meta id becomes the session id. The developer message, the AGENTS.md instructions
  // and the environment block are context, never prompts; the environment block counts as context
  // even with its opening tag in upper case.
  std::string head =
      codex("session_meta", R"({"id":"th-1","cwd":"/w","source":"cli"})") +
      codex("response_item",
            R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"}]})") +
      codexUser(R"("# AGENTS.md instructions for /w\n\n<INSTRUCTIONS>\nbe nice\n</INSTRUCTIONS>")") +
      codexUser(R"("<ENVIRONMENT_CONTEXT>\n<cwd>/w</cwd>\n</environment_context>")");
  // Each item of the turn appears twice, once as a response_item and once as an event_msg carrying
  // the same words.
  std::string turn =
      codexUser(R"("  add retries ")") +
      codex("event_msg", R"({"type":"user_message","message":"  add retries ","images":[]})") +
      codex(
          "response_item",
          R"({"type":"reasoning","summary":[{"type":"summary_text","text":"**Plan**"}],"content":null,"encrypted_content":"gAAAAB"})") +
      codex("event_msg", R"({"type":"agent_reasoning","text":"**Plan**"})") +
      codex("response_item",
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Done."}]})") +
      codex("event_msg", R"({"type":"agent_message","message":"Done."})");
  Extract e = parse(head + turn);
  EXPECT_EQ(e.Source, Format::Codex);
  EXPECT_EQ(e.SessionID, "th-1");
  EXPECT_EQ(e.Prompts, Strings{"add retries"});  // once, from the event
  // Text and reasoning are each kept once, although both the response item and the event carry
  // them.
  EXPECT_EQ(e.Text, Strings{"Done."});
  EXPECT_EQ(e.Thinking, Strings{"**Plan**"});

  // Without events, the user messages that are not context are the prompts.
  std::string noEvents =
      head + codexUser(R"("first")") + codexUser(R"("<turn_aborted>x</turn_aborted>")") + codexUser(R"("second")");
  // The turn_aborted message is not a prompt either.
  EXPECT_EQ(parse(noEvents).Prompts, (Strings{"first", "second"}));

  // A sub-agent's rollout gives nothing but its id.
  std::string sub = codex("session_meta", R"({"id":"th-2","source":{"subagent":"review"}})") + turn;
  // A source object holding a subagent member marks the rollout as a sub-agent's.
  Extract s = parse(sub);
  EXPECT_EQ(s.SessionID, "th-2");
  EXPECT_TRUE(s.Prompts.empty() && s.Text.empty() && s.Thinking.empty());

  // Older rollouts: a header line, then bare items.
  std::string bare = R"({"id":"th-3","timestamp":"2025-06-01T10:00:00Z","instructions":"x"})" "\n"
                     R"({"record_type":"state"})" "\n"
                     R"({"type":"message","role":"user","content":[{"type":"input_text","text":"old prompt"}]})" "\n"
                     R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"old answer"}]})" "\n";
  // A header line with no type still identifies Codex and gives the id. The record_type line adds
  // nothing.
  Extract b = parse(bare);
  EXPECT_EQ(b.Source, Format::Codex);
  EXPECT_EQ(b.SessionID, "th-3");
  EXPECT_EQ(b.Prompts, Strings{"old prompt"});
  EXPECT_EQ(b.Text, Strings{"old answer"});
}

// --- Gemini CLI chats.

TEST(Gemini, JournalReplay) {
  // The first line holds the chat's metadata, and each later line is a message keyed by id or an
  // operation such as $set or $rewindTo.
  std::string text =
      R"({"sessionId":"g-1","projectHash":"ab","startTime":"t","lastUpdated":"t","kind":"main"})" "\n"
      R"({"id":"u1","timestamp":"t","type":"user","content":[{"text":"make it faster"}]})" "\n"
      R"({"id":"g1","timestamp":"t","type":"gemini","content":"Looking.","thoughts":[{"subject":"Profiling","description":"Find the hot loop."}]})" "\n"
      R"({"$set":{"lastUpdated":"t2"}})" "\n"
      R"({"id":"g1","timestamp":"t","type":"gemini","content":"Looking at the loop.","thoughts":[],"toolCalls":[]})" "\n"
      R"({"id":"u2","type":"user","content":"/stats"})" "\n"
      R"({"id":"u3","type":"user","content":"?"})" "\n"
      R"({"id":"u4","type":"user","content":"<session_context>\nToday is...\n</session_context>"})" "\n"
      R"({"id":"u5","type":"user","content":"expanded @file contents","displayContent":"explain @a.go"})" "\n"
      R"({"id":"g2","type":"gemini","content":[{"text":"hidden","thought":true},{"text":"It parses."}]})" "\n"
      R"({"id":"u6","type":"user","content":"a wrong turn"})" "\n"
      R"({"id":"g3","type":"gemini","content":"wrong answer"})" "\n"
      R"({"$rewindTo":"u6"})" "\n"
      R"({"id":"i1","type":"info","content":"Request cancelled."})" "\n"
      R"({"id":"u7","type":"user","content":"  and now the tests  "})" "\n";
  Extract e = parse(text);
  EXPECT_EQ(e.Source, Format::Gemini);
  EXPECT_EQ(e.SessionID, "g-1");
  // "/stats", "?" and the session_context block are not prompts, and displayContent wins over
  // content. $rewindTo drops u6 and everything after it, and the info line is ignored.
  EXPECT_EQ(e.Prompts, (Strings{"make it faster", "explain @a.go", "and now the tests"}));
  // The second g1 replaces the first in place, text and thoughts together, so "Profiling" is lost.
  // In g2 the part flagged thought goes to Thinking and the rest to Text.
  EXPECT_EQ(e.Text, (Strings{"Looking at the loop.", "It parses."}));
  EXPECT_EQ(e.Thinking, Strings{"hidden"});

  // A checkpoint of all messages replaces what came before.
  std::string checkpoint = text + R"({"$set":{"messages":[{"id":"c1","type":"user","content":"only this"}]}})" "\n";
  EXPECT_EQ(parse(checkpoint).Prompts, Strings{"only this"});

  // A sub-agent's chat gives nothing but its id.
  std::string sub = R"({"sessionId":"g-2","projectHash":"ab","kind":"subagent"})" "\n" +
                    text.substr(text.find('\n') + 1);
  Extract s = parse(sub);
  EXPECT_EQ(s.SessionID, "g-2");
  EXPECT_TRUE(s.Prompts.empty() && s.Text.empty());
}

// A chat written as one object with a messages array reads the same on one line or pretty-printed
// over many.
TEST(Gemini, DocumentOnOneLineOrMany) {
  std::string doc = R"({"sessionId":"g-3","projectHash":"ab","messages":[)"
                    R"({"id":"a","type":"user","content":"hi"},)"
                    R"({"id":"b","type":"gemini","content":"Hello!","thoughts":[{"subject":"Greeting","description":""}]}]})";
  std::string pretty = "{\n  \"sessionId\": \"g-3\",\n  \"messages\": [\n    {\"id\": \"a\", \"type\": \"user\", "
                       "\"content\": \"hi\"},\n    {\"id\": \"b\", \"type\": \"gemini\", \"content\": \"Hello!\", "
                       "\"thoughts\": [{\"subject\": \"Greeting\"}]}\n  ]\n}\n";
  for (const std::string& text : {doc, pretty}) {
    Extract e = parse(text);
    EXPECT_EQ(e.Source, Format::Gemini);
    EXPECT_EQ(e.SessionID, "g-3");
    EXPECT_EQ(e.Prompts, Strings{"hi"});
    EXPECT_EQ(e.Text, Strings{"Hello!"});
    // Here each thought yields its subject; its description is empty or absent.
    EXPECT_EQ(e.Thinking, Strings{"Greeting"});
  }
}

// The single-object form read piece by piece: the same answers whatever the
// size of the reads, so with every value straddling the end of what was read.
TEST(Gemini, DocumentEdgesInReadsOfAnySize) {
  struct Case {
    std::string doc;
    Strings prompts;
    // known is false when the document must be refused with kUnknownFormat.
    bool known = true;
  };
  const std::string a = R"({"type":"user","content":"a"})";
  // Entries of messages that are not objects are skipped, and other members, in any order and of
  // any type, do not matter.
  const std::vector<Case> cases = {
      {R"({"sessionId":"s","lastUpdated":12345,"messages":[1,"x",null,)" + a + R"(],"kind":"main"})", {"a"}},
      // The last "messages" member is the one that counts, whatever its case.
      {R"({"messages":[)" + a + R"(],"MESSAGES":[{"type":"user","content":"b"}]})", {"b"}},
      {R"({"m\u0065ssages":[)" + a + "]}", {"a"}},
      {R"({"messages":[)" + a + R"(],"kind":"subagent"})", {}},
      {R"({"messages":[],"sessionId":"s"})", {}},
      {"{\n \"messages\" : [ " + a + " ]\n}\n\n", {"a"}},
      // Not JSON, or not one object: refused.
      {R"({"messages":[)" + a + "]", {}, false},
      {R"({"messages":[)" + a + ",]}", {}, false},
      {R"({"messages":[)" + a + "]} x", {}, false},
      {R"({"messages":[)" + a + R"(],"n":12.})", {}, false},
      {"{\n\"messages\": [" + a + "]\n}\n{}", {}, false},
  };
  for (const Case& c : cases) {
    // A chunk of 1 << 20 holds each document in a single read.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      std::size_t pos = 0;
      // ParseAs reads the input as Gemini without detection, yet a malformed document still fails
      // with kUnknownFormat rather than a JSON error.
      auto r = ParseAs(Format::Gemini, [&](char* p, std::size_t n) -> Result<std::size_t> {
        std::size_t k = std::min({n, chunk, c.doc.size() - pos});
        std::copy_n(c.doc.data() + pos, k, p);
        pos += k;
        return k;
      });
      ASSERT_EQ(r.has_value(), c.known) << c.doc << " in reads of " << chunk;
      if (!c.known) {
        EXPECT_EQ(r.error().message(), kUnknownFormat) << c.doc;
        continue;
      }
      EXPECT_EQ(r->Prompts, c.prompts) << c.doc << " in reads of " << chunk;
    }
  }
}

// A file holding text, removed when the test ends.
class TempFile {
 public:
  // mkstemp replaces the XXXXXX in place with a unique suffix and creates the file, so name must
  // be a writable array. A failure is noted without ending the test.
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/vorl-transcript-test-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // Deletes the file when the object goes out of scope, whatever the test's outcome.
  ~TempFile() { fs::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Gemini, LargeDocumentFromAFileAndFromAStream) {
  // Larger than the first read buffer: from a file the document is read into
  // a buffer of the file's size, from a stream the buffer grows as it fills.
  const std::string big(3 * 1024 * 1024 + 5, 'x');
  std::string doc = "{\n  \"sessionId\": \"g-4\",\n  \"messages\": [\n    {\"id\": \"a\", \"type\": \"user\", "
                    "\"content\": \"why\"},\n    {\"id\": \"b\", \"type\": \"gemini\", \"content\": \"" +
                    big + "\"}\n  ]\n}\n";
  TempFile file(doc);
  int fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto fromFile = Parse(fd, file.path());
  ::close(fd);
  std::size_t pos = 0;
  auto fromStream = Parse([&](char* p, std::size_t n) -> Result<std::size_t> {
    // Reads of at most 100000 bytes make the stream's buffer grow many times before the document
    // ends.
    std::size_t k = std::min({n, std::size_t{100000}, doc.size() - pos});
    std::copy_n(doc.data() + pos, k, p);
    pos += k;
    return k;
  });
  for (const auto* r : {&fromFile, &fromStream}) {
    ASSERT_TRUE(r->has_value()) << r->error().message();
    EXPECT_EQ((*r)->SessionID, "g-4");
    EXPECT_EQ((*r)->Prompts, Strings{"why"});
    ASSERT_EQ((*r)->Text.size(), 1u);
    // The long reply must come out byte for byte, whichever way it was read.
    EXPECT_EQ((*r)->Text[0], big);
  }
}

// --- Telling the formats apart.

TEST(Detect, UnknownLogsAreRefused) {
  // Plain text, arrays, objects with no known key or an unknown type, a pretty-printed object
  // without messages, broken JSON and a chat wrapped in an array are all refused with
  // kUnknownFormat.
  for (const char* text : {"hello\nworld\n", "[1,2]\n", R"({"foo":1})" "\n", R"({"type":"x"})" "\n",
                           "{\n  \"a\": 1\n}\n", "{ not json\n", R"([{"sessionId":"s","messages":[]}])"}) {
    std::istringstream in(text);
    auto r = Parse(in);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), kUnknownFormat) << text;
  }
  // Lines that tell nothing are passed over until one does.
  Extract e = parse("not json\n[1]\n" + codex("session_meta", R"({"id":"x"})"));
  // The session_meta on the third line decides the format.
  EXPECT_EQ(e.Source, Format::Codex);
  EXPECT_EQ(e.SessionID, "x");
}

}  // namespace
}  // namespace vorl::transcript
