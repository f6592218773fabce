/*
 * Checks NoteScan against unmarshalNote, the decoder it must agree with, over a table of notes.
 * Each case first goes through unmarshalNote, so the table's expectations are proven before the
 * scanner is judged. It is then scanned with three prompt limits and seven ways of cutting it into
 * pieces; the verdict, the kept prompt and the session count must match in every run. A second
 * test scans a note of twenty million bytes and one nested a million levels deep. It checks that
 * the kept prompt stays small and that a mismatched close, at the far end or at the bottom of the
 * nesting, still rejects the note.
 */
#include "session/note_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session.hpp"

namespace vorl::session {
namespace {

// Feeds `note` in pieces of `piece` bytes (whole when 0).
NoteScan scan(std::string_view note, std::size_t keep, std::size_t piece) {
  NoteScan s(keep);
  // With piece 0, one substr covers the whole note; substr clamps its count at the end. An empty
  // note skips the loop, so feed is never called and finish alone must reject it.
  if (piece == 0) piece = note.size() + 1;
  // The last piece may be shorter: a note of 10 bytes cut by 3 gives pieces of 3, 3, 3 and 1.
  for (std::size_t at = 0; at < note.size(); at += piece) s.feed(note.substr(at, piece));
  return s;
}

// One row of the table. Prompt and sessions are checked only when accepted is true, so rejected
// rows leave them empty or at the default.
struct Case {
  const char* name;
  std::string note;
  bool accepted;
  std::string prompt;        // the first session's decoded prompt when accepted
  std::size_t sessions = 1;  // distinct sessions when accepted
};

// Splices promptJSON in as raw JSON text, so callers pass it already quoted and escaped. The other
// members are fixed and valid, so only the prompt decides the verdict.
std::string withPrompt(const std::string& promptJSON) {
  return R"({"version": 1, "commit_sha": "", "message": "m", "prompt": )" + promptJSON +
         R"(, "author": "A <a@x>", "timestamp": "2024-05-01T10:00:00Z"})";
}

const std::vector<Case>& cases() {
  // Built once on the first call and shared by every later call.
  static const std::vector<Case> kCases = {
      {"plain note", withPrompt(R"("fix the bug")"), true, "fix the bug"},
      {"null", " null\n", true, ""},
      {"empty object", "{}", true, ""},
      {"empty input", "", false, ""},
      {"only space", " \n\t", false, ""},
      {"not JSON", "prompt: hi", false, ""},
      {"array root", R"([{"prompt": "x"}])", false, ""},
      {"string root", R"("x")", false, ""},
      {"number root", "1", false, ""},
      {"trailing data", R"({"prompt": "x"} x)", false, ""},
      {"trailing number", R"({"prompt": "x"} 1)", false, ""},
      {"trailing array", R"({"prompt": "x"}[])", false, ""},
      {"two sessions", "{\"prompt\": \"x\"}\n\n{\"prompt\": \"y\"}\n", true, "x", 2},
      {"sessions without space", R"({"prompt": "x"}{}null{})", true, "x", 3},
      {"identical sessions once", "{\"prompt\": \"x\"}\n{\"prompt\": \"y\"} {\"prompt\": \"x\"}\r\n\t{}", true, "x", 3},
      {"same session in other spacing", R"({"prompt": "x"} {"prompt":"x"})", true, "x", 2},
      {"null first", "null\n\n{\"prompt\": \"y\"}", true, "", 2},
      {"nulls", "null null", true, "", 1},
      {"second session bad", R"({"prompt": "x"} {"prompt": 1})", false, ""},
      {"second session cut", R"({"prompt": "x"} {"prompt": "y")", false, ""},
      {"second session's prompt not kept", R"({"message": "m"} {"prompt": "y"})", true, "", 2},
      {"first session's later prompt", R"({"prompt": "a", "prompt": "b"} {"prompt": "c"})", true, "b", 2},
      {"session id", R"({"prompt": "x", "session_id": "s1"})", true, "x"},
      {"session id not a string", R"({"prompt": "x", "Session_ID": 7})", false, ""},
      {"trailing space", "{\"prompt\": \"x\"} \r\n", true, "x"},
      {"null then x", "nullx", false, ""},
      {"cut short", R"({"prompt": "x")", false, ""},
      {"unclosed string", R"({"prompt": "x)", false, ""},
      {"bad close", R"({"prompt": "x"])", false, ""},
      {"bad close nested", R"({"a": [1}, "prompt": "x"})", false, ""},
      {"trailing comma", R"({"prompt": "x",})", false, ""},
      {"missing colon", R"({"prompt" "x"})", false, ""},
      {"control byte in string", "{\"prompt\": \"a\tb\"}", false, ""},
      {"bad escape", R"({"prompt": "\x41"})", false, ""},
      {"short unicode escape", R"({"prompt": "\u12"})", false, ""},
      {"bad number after the prompt", R"({"prompt": "x", "n": 01})", false, ""},
      {"numbers", R"({"n": [-0, 1.5e+3, 2E-2, 0.0, -12], "prompt": "x"})", true, "x"},
      {"bad fraction", R"({"n": 1., "prompt": "x"})", false, ""},
      {"bad exponent", R"({"n": 1e, "prompt": "x"})", false, ""},
      {"bad literal", R"({"n": tru, "prompt": "x"})", false, ""},
      {"literals", R"({"n": [true, false, null], "prompt": "x"})", true, "x"},
      {"deep nesting elsewhere", R"({"x": [[{"a": [{}]}], []], "prompt": "p"})", true, "p"},
      {"escapes", R"({"prompt": "a\"b\\c\/d\b\f\n\r\t\u0041\u00e9"})", true, "a\"b\\c/d\b\f\n\r\tA\xC3\xA9"},
      {"surrogate pair", R"({"prompt": "\ud83d\ude00"})", true, "\xF0\x9F\x98\x80"},
      {"lone surrogates", R"({"prompt": "\ud83dx\ude00\ud83d\ud83d\ude00\ud83d\n\ud83d"})", true,
       "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\n\xEF\xBF\xBD"},
      {"invalid UTF-8",
       "{\"prompt\": \"a\xFF"
       "b\xE2\x82"
       "c\xE2\x82\xAC\xF0\x9F\x98\xC3\xA9\xED\xA0\x80\xC0\xAF\"}",
       true,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"
       "c\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut sequence before a quote", "{\"prompt\": \"\xF0\x9F\x98\"}", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut sequence before an escape", "{\"prompt\": \"\xE2\x82\\n\"}", true, "\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"later prompt wins", R"({"prompt": "first", "prompt": "second"})", true, "second"},
      {"null keeps the prompt", R"({"prompt": "first", "prompt": null})", true, "first"},
      {"key in other case", R"({"PrOmPt": "upper"})", true, "upper"},
      {"escaped key", R"({"pr\u006fmpt": "escaped"})", true, "escaped"},
      {"key with a bad byte", "{\"prompt\xFF\": \"x\"}", true, ""},
      {"long key", "{\"" + std::string(200, 'p') + "\": 1, \"prompt\": \"x\"}", true, "x"},
      {"nested prompt is not the prompt", R"({"x": {"prompt": "inner"}, "y": ["prompt"]})", true, ""},
      {"prompt not a string", R"({"prompt": 1})", false, ""},
      {"prompt an object", R"({"prompt": {}})", false, ""},
      {"text field not a string", R"({"prompt": "x", "message": true})", false, ""},
      {"text field in other case", R"({"prompt": "x", "Agent": []})", false, ""},
      {"Kelvin sign folds to k", "{\"prompt\": \"x\", \"feedbac\xE2\x84\xAA\": 1}", false, ""},
      {"long s folds to s",
       "{\"prompt\": \"x\", \"me\xC5\xBF"
       "sage\": 1}",
       false, ""},
      {"escaped long s", R"({"prompt": "x", "me\u017fsage": 1})", false, ""},
      {"unknown key any kind", R"({"prompt": "x", "extra": {"a": [1, "b"]}})", true, "x"},
      {"null fields", R"({"version": null, "timestamp": null, "message": null, "prompt": "x"})", true, "x"},
      {"version string", R"({"version": "1", "prompt": "x"})", false, ""},
      {"version fraction", R"({"version": 1.0, "prompt": "x"})", false, ""},
      {"version exponent", R"({"version": 1e2, "prompt": "x"})", false, ""},
      {"version largest", R"({"version": 9223372036854775807, "prompt": "x"})", true, "x"},
      {"version too large", R"({"version": 9223372036854775808, "prompt": "x"})", false, ""},
      {"version smallest", R"({"version": -9223372036854775808, "prompt": "x"})", true, "x"},
      {"version too small", R"({"version": -9223372036854775809, "prompt": "x"})", false, ""},
      {"version in other case", R"({"VERSION": "1", "prompt": "x"})", false, ""},
      {"timestamp with zone", R"({"timestamp": "2024-05-01T10:00:00+02:00", "prompt": "x"})", true, "x"},
      {"timestamp long fraction",
       R"({"timestamp": "2024-05-01T10:00:00.1234567890123456789012345678Z", "prompt": "x"})", true, "x"},
      {"timestamp escaped", R"({"timestamp": "2024-05-01T10:00:00\u005a", "prompt": "x"})", true, "x"},
      {"timestamp empty fraction", R"({"timestamp": "2024-05-01T10:00:00.Z", "prompt": "x"})", false, ""},
      {"timestamp bad day", R"({"timestamp": "2023-02-29T10:00:00Z", "prompt": "x"})", false, ""},
      {"timestamp extra text", R"({"timestamp": "2024-05-01T10:00:00Zextra", "prompt": "x"})", false, ""},
      {"timestamp long tail",
       R"({"timestamp": "2024-05-01T10:00:00.5+02:00)" + std::string(50, '0') + R"(", "prompt": "x"})", false, ""},
      {"timestamp not a string", R"({"timestamp": 5, "prompt": "x"})", false, ""},
      {"second timestamp bad", R"({"timestamp": "2024-05-01T10:00:00Z", "timestamp": "x", "prompt": "x"})", false, ""},
      {"started and ended", R"({"prompt": "x", "started": "2024-05-01T10:00:00Z", "ended": null, "model": "m"})", true,
       "x"},
      {"started bad", R"({"prompt": "x", "started": "2024-05-01"})", false, ""},
      {"model not a string", R"({"prompt": "x", "model": 1})", false, ""},
  };
  return kCases;
}

// Every note is judged as unmarshalNote judges it, however it is cut into
// pieces; the prompt kept is the start of the first session's, and the
// sessions are counted as unmarshalNote counts them.
TEST(NoteScan, AgreesWithUnmarshalNote) {
  for (const Case& c : cases()) {
    // ASSERT ends the test when the table disagrees with unmarshalNote, so a wrong row is reported
    // as such rather than as a scanner mismatch.
    const auto decoded = unmarshalNote(c.note);
    ASSERT_EQ(decoded.has_value(), c.accepted) << c.name;
    if (decoded) {
      ASSERT_EQ(decoded->front().session.Prompt, c.prompt) << c.name;
      ASSERT_EQ(decoded->size(), c.sessions) << c.name;
    }
    // With keep 0 an empty prompt is expected. With 3 the prompt is cut by bytes ("fix the bug"
    // gives "fix"). 1000 exceeds every prompt in the table, so the whole prompt is expected.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{1000}}) {
      for (const std::size_t piece : {0, 1, 2, 3, 5, 16, 17}) {
        const NoteScan s = scan(c.note, keep, piece);
        EXPECT_EQ(s.finish(), c.accepted) << c.name << ", pieces of " << piece;
        if (c.accepted) {
          // substr clamps at the prompt's end, so a prompt shorter than keep is expected whole.
          EXPECT_EQ(s.promptStart(), c.prompt.substr(0, keep)) << c.name << ", pieces of " << piece;
          EXPECT_EQ(s.sessions(), c.sessions) << c.name << ", pieces of " << piece;
        }
      }
    }
  }
}

// A large note is checked to its end while only the start of its prompt is
// kept; nesting of any depth is followed without recursion.
TEST(NoteScan, LargeAndDeepNotes) {
  // The prompt ends in an escape after twenty million plain bytes, so decoding must still be
  // followed long after the kept 121 bytes are full.
  const std::string big = withPrompt("\"" + std::string(20'000'000, 'a') + "\\u00e9\"");
  NoteScan s = scan(big, 121, 65536);
  EXPECT_TRUE(s.finish());
  EXPECT_EQ(s.promptStart(), std::string(121, 'a'));
  // The capacity bound shows the prompt buffer did not grow with the twenty million bytes read.
  EXPECT_LE(s.promptStart().capacity(), 1024u);

  // A fault at the very end still rejects the note.
  s = scan(big.substr(0, big.size() - 1) + "]", 121, 65536);
  EXPECT_FALSE(s.finish());

  const std::size_t depth = 1'000'000;
  // Only the one-bit-per-container stack grows here: a million open arrays take 1,000,000 / 64 =
  // 15,625 words.
  const std::string deep = "{\"x\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"prompt\": \"p\"}";
  s = scan(deep, 121, 4096);
  EXPECT_TRUE(s.finish());
  EXPECT_EQ(s.promptStart(), "p");
  // The "{}" sits innermost, and depth - 1 ']' close every array but the outermost '['. The next
  // '}' then meets that '[', so rejection depends on the bit remembered a million levels down.
  const std::string crossed = "{\"x\": " + std::string(depth, '[') + "{}" + std::string(depth - 1, ']') + "}}";
  EXPECT_FALSE(scan(crossed, 121, 4096).finish());
}

}  // namespace
}  // namespace vorl::session
