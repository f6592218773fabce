#include "transcript/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

namespace vorl::transcript {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const std::string kFFFD = "\xEF\xBF\xBD";

Extract parse(const std::string& text) {
  std::istringstream in(text);
  auto r = Parse(in);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Extract{};
}

std::string user(std::string_view content, std::string_view source = "typed") {
  std::string s = R"({"type":"user","message":{"role":"user","content":)" + std::string(content) + "}";
  if (!source.empty()) s += R"(,"promptSource":")" + std::string(source) + "\"";
  return s + "}";
}

std::string assistant(std::string_view content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + std::string(content) + "}}";
}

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
  Extract e = parse(text);
  EXPECT_EQ(e.Prompts, (Strings{"first", "second", "third", "last"}));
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
  EXPECT_EQ(parse(text).Prompts, (Strings{"d e", "f", "h", "i", "k2", "l"}));
}

TEST(Parse, UserContentThatIsNoString) {
  std::string text = user(R"([{"type":"text","text":"in a block"}])") + "\n" + user(R"({"text":"x"})") + "\n" +
                     user("42") + "\n" + user("null") + "\n" +
                     R"({"type":"user","promptSource":"typed"})" "\n" +
                     R"({"type":"user","promptSource":"typed","message":"content"})" "\n" +
                     R"({"type":"user","promptSource":"typed","message":{"role":5,"content":"bad role"}})" "\n";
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
  EXPECT_EQ(e.SessionID, "s1");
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
  EXPECT_EQ(e.Text, (Strings{"A", "B", "C", "D"}));
  EXPECT_EQ(e.Thinking, (Strings{"hmm", "T2"}));
  EXPECT_TRUE(e.Prompts.empty());
}

TEST(Parse, LoneSurrogatesAndInvalidUtf8AreReplaced) {
  std::string text = user(R"("cut emoji \ud83d")") + "\n" + user("\"bad \xff byte \xE2\x82\"") + "\n" +
                     user(R"("pair \ud83d\ude00 ok")") + "\n" +
                     assistant("[{\"type\":\"text\",\"text\":\"\\udc00 x \xC0\xAF\"}]") + "\n";
  Extract e = parse(text);
  EXPECT_EQ(e.Prompts, (Strings{"cut emoji " + kFFFD, "bad " + kFFFD + " byte " + kFFFD + kFFFD,
                                "pair \xF0\x9F\x98\x80 ok"}));
  EXPECT_EQ(e.Text, (Strings{kFFFD + " x " + kFFFD + kFFFD}));
}

TEST(Parse, LineLengthLimit) {
  // The longest line that fits, as a valid prompt, then one byte more.
  std::string head = R"({"type":"user","promptSource":"typed","message":{"content":")";
  std::string tail = "\"}}";
  std::string line = head + std::string(kMaxLine - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(line.size(), 16777215u);
  Extract e = parse(user(R"("before")") + "\n" + line + "\n" + user(R"("after")") + "\n");
  ASSERT_EQ(e.Prompts.size(), 3u);
  EXPECT_EQ(e.Prompts[1].size(), kMaxLine - head.size() - tail.size());
  EXPECT_EQ(e.Prompts[2], "after");
  // Without a line feed at the end, too.
  EXPECT_EQ(parse(line).Prompts.size(), 1u);

  for (const std::string& bad : {line + "x\n", line + "\r\n", line + "x"}) {
    std::istringstream in(user(R"("before")") + "\n" + bad + user(R"("after")") + "\n");
    auto r = Parse(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().ends_with("token too long")) << r.error().message();
  }
}

TEST(Parse, ReadErrorsAreReturned) {
  int calls = 0;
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

  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto d = Parse(fd, "/");
  ::close(fd);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "read /: Is a directory");
}

TEST(Parse, SmallReadsSplitLinesAnywhere) {
  std::string text = user(R"("one")") + "\r\n" + assistant(R"([{"type":"text","text":"two"}])") + "\r\n" +
                     user(R"("three")");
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
  EXPECT_EQ(userText(R"({"role":"user","content":"  hi  "})"), "hi");
  EXPECT_EQ(userText(R"({"content":[{"type":"text","text":"hi"}]})"), "");
  EXPECT_EQ(userText("not json"), "");
  EXPECT_EQ(userText(""), "");
  EXPECT_EQ(userText("null"), "");
  auto b = assistantBlocks(R"({"content":[{"type":"text","text":"a"},{"type":"thinking","thinking":"t"}]})");
  EXPECT_EQ(b.text, Strings{"a"});
  EXPECT_EQ(b.thinking, Strings{"t"});
  EXPECT_TRUE(assistantBlocks(R"({"content":"plain"})").text.empty());
  EXPECT_TRUE(assistantBlocks("[").text.empty());
  EXPECT_EQ(typedSources, (std::set<std::string, std::less<>>{"queued", "typed"}));
}

fs::path corpus() { return fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "transcripts"; }

Result<Extract> parse_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return fail("open " + p.string());
  auto r = Parse(fd, p.string());
  ::close(fd);
  return r;
}

// Real transcripts predate prompt sources: they yield no prompts, and pass
// through quickly.
TEST(RealTranscripts, NoPromptsAndQuick) {
  ASSERT_TRUE(fs::is_directory(corpus())) << corpus();
  int files = 0;
  std::size_t texts = 0;
  for (const auto& entry : fs::directory_iterator(corpus())) {
    if (entry.path().extension() != ".jsonl") continue;
    ++files;
    auto start = std::chrono::steady_clock::now();
    auto r = parse_file(entry.path());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.has_value()) << entry.path() << ": " << r.error().message();
    EXPECT_TRUE(r->Prompts.empty()) << entry.path();
    EXPECT_FALSE(r->SessionID.empty()) << entry.path();
    EXPECT_LT(took, std::chrono::seconds(2)) << entry.path();
    texts += r->Text.size();
  }
  EXPECT_GE(files, 16);
  EXPECT_GT(texts, 40u);
}

TEST(RealTranscripts, SampleSessionAsAReaderSeesIt) {
  auto r = parse_file(corpus() / "simonw__sample_session.jsonl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SessionID, "test-session-id");
  EXPECT_TRUE(r->Prompts.empty());
  EXPECT_EQ(r->Text, (Strings{"I'll create that function for you.", "Done! The hello function is ready."}));
  EXPECT_TRUE(r->Thinking.empty());
}

TEST(RealTranscripts, RealSessionTextAndThinking) {
  // The typed question has no prompt source; a text block of two line feeds
  // is dropped; tool calls and tool results give nothing.
  auto r = parse_file(corpus() / "spotter__short.jsonl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->SessionID, "55604662-cf2a-4331-851a-ec234028f8ca");
  EXPECT_TRUE(r->Prompts.empty());
  EXPECT_EQ(r->Text, Strings{"Let me check the project structure and try running the server to see the error."});
  EXPECT_EQ(r->Thinking, Strings{"The user is having trouble starting their Phoenix server. Let me check what's happening by "
                                 "trying to run the command and looking at the project structure."});
}

}  // namespace
}  // namespace vorl::transcript
