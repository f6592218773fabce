/*
 * Tests the session note library as a whole: Marshal and Unmarshal of a single session (member
 * order, escaping, timestamps, key matching and error texts), then notes of several sessions with
 * text beside them, through readNote, writeNote and summarize, then adding and joining sessions
 * with addSession, unionNotes and unionNoteTexts, and finally removal lines. The helpers
 * dryRunExample and written build sessions that differ only in the fields a case cares about.
 * prompts turns a note into "prompt@seconds" strings, so a table can check order and which version
 * of a session survived. The BerlinTime fixture pins the process's local zone for tests whose
 * results depend on it.
 */
#include "session/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorl::session {
namespace {

using timeutil::Time;
using timeutil::Zone;

// Sets the local zone to Berlin for one test and restores TZ afterwards.
class BerlinTime : public ::testing::Test {
 protected:
  // Saves the old TZ before overwriting it so that TearDown can put it back. Where the zoneinfo
  // file is missing, a POSIX rule string gives the same offsets and daylight saving switches.
  void SetUp() override {
    // saved_ stays empty when TZ was unset, so TearDown can unset it again rather than set it to
    // an empty value.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ",
           std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin") ? "Europe/Berlin"
                                                                        : "CET-1CEST,M3.5.0,M10.5.0/3",
           1);
    // tzset makes the C library read TZ again; without it, local-time conversions could keep using
    // the previous zone.
    tzset();
  }
  void TearDown() override {
    // Distinguishes "TZ was unset" from "TZ was set", so the environment ends exactly as it
    // started.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set before SetUp ran.
  std::optional<std::string> saved_;
};

// The smallest session that passes Validate: a prompt, a message, the schema version and a
// timestamp one second after the epoch in UTC. Most tests start from it and change only what they
// check.
Session dryRunExample() {
  Session s;
  s.Version = SchemaVersion;
  s.Message = "Add retry";
  s.Prompt = "Retry failed requests";
  s.Timestamp = Time::fromUnix(1, 0, Zone::utc());
  return s;
}

// The expected text shows which members are written even when empty (version, commit_sha, message,
// prompt, author, timestamp) and which are left out when empty or absent. It also shows that the
// text has no line feed after the closing brace.
TEST(Marshal, DryRunExample) {
  const auto got = Marshal(dryRunExample());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"\",\n"
            "  \"message\": \"Add retry\",\n"
            "  \"prompt\": \"Retry failed requests\",\n"
            "  \"author\": \"\",\n"
            "  \"timestamp\": \"1970-01-01T00:00:01Z\"\n"
            "}");
}

TEST(Marshal, AllFieldsInOrderWithEscapes) {
  Session s = dryRunExample();
  s.CommitSHA = std::string(40, 'a');
  s.Prompt = "why <b>\n";
  s.Reasoning = "a \"quoted\" \\ path";
  s.TestOutput = "\x1b[32mok\x1b[0m\tdone\r\n";
  s.Feedback = "\x08\x0c\x1f<&\xe2\x80\xa8\xff\xef\xbf\xbd\xc3\xa9";
  s.Agent = "claude-code";
  s.Author = "A U Thor <a@example.com>";
  // An offset of 5*3600+30*60 = 19800 seconds is written as "+05:30". Half a second of nanoseconds
  // is written as ".5", with trailing zeros dropped.
  s.Timestamp = Time::fromUnix(1, 500'000'000, Zone{5 * 3600 + 30 * 60, ""});
  s.DiffStat = " 1 file changed, 2 insertions(+)";
  s.SessionID = "0b5e<1>";
  s.Started = Time::fromUnix(0, 0, Zone::utc());
  // 61.25 seconds after the epoch is 00:01:01.25 UTC; in a zone one hour east that is written as
  // 01:01:01.25+01:00.
  s.Ended = Time::fromUnix(61, 250'000'000, Zone{3600, ""});
  s.Model = "gpt-5";
  const auto got = Marshal(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n"
            "  \"message\": \"Add retry\",\n"
            "  \"prompt\": \"why \\u003cb\\u003e\\n\",\n"
            "  \"reasoning\": \"a \\\"quoted\\\" \\\\ path\",\n"
            "  \"test_output\": \"\\u001b[32mok\\u001b[0m\\tdone\\r\\n\",\n"
            "  \"feedback\": \"\\b\\f\\u001f\\u003c\\u0026\\u2028\\ufffd\xef\xbf\xbd\xc3\xa9\",\n"
            "  \"agent\": \"claude-code\",\n"
            "  \"author\": \"A U Thor \\u003ca@example.com\\u003e\",\n"
            "  \"timestamp\": \"1970-01-01T05:30:01.5+05:30\",\n"
            "  \"diff_stat\": \" 1 file changed, 2 insertions(+)\",\n"
            "  \"session_id\": \"0b5e\\u003c1\\u003e\",\n"
            "  \"started\": \"1970-01-01T00:00:00Z\",\n"
            "  \"ended\": \"1970-01-01T01:01:01.25+01:00\",\n"
            "  \"model\": \"gpt-5\"\n"
            "}");
}

// Marshal writes the version as it is, even a negative one, and keeps a prompt of white space. The
// zero time is written as 0001-01-01T00:00:00Z. timestamp is the last member when the optional
// fields are empty, so it is followed directly by "\n}".
TEST(Marshal, ZeroTimeAndVersionAsWritten) {
  Session s;
  s.Version = -7;
  s.Prompt = " ";
  const auto got = Marshal(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("  \"version\": -7,\n"), std::string::npos);
  EXPECT_NE(got->find("  \"prompt\": \" \",\n"), std::string::npos);
  EXPECT_NE(got->find("  \"timestamp\": \"0001-01-01T00:00:00Z\"\n}"), std::string::npos);
}

// A year outside 0 to 9999 makes Marshal fail instead of writing a text that could not be read
// back. The second half shows that the optional Ended time is checked the same way.
TEST(Marshal, FailsForYearOutOfRange) {
  Session s = dryRunExample();
  s.Timestamp = Time::fromUnix(253402300800, 0, Zone::utc());  // year 10000
  const auto got = Marshal(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "timestamp year outside of range [0,9999]");
  s.Timestamp = Time::fromUnix(1, 0, Zone::utc());
  s.Ended = Time::fromUnix(253402300800, 0, Zone::utc());
  EXPECT_FALSE(Marshal(s).has_value());
}

// Validate checks only that the prompt is non-empty, so a single space passes.
TEST(Validate, OnlyAnEmptyPromptFails) {
  Session s;
  const auto st = s.Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrNoPrompt));
  EXPECT_EQ(st.error().message(), "session: prompt is required");
  s.Prompt = " ";
  EXPECT_TRUE(s.Validate().has_value());
}

TEST_F(BerlinTime, RoundTrip) {
  Session full = dryRunExample();
  full.CommitSHA = "0123456789abcdef0123456789abcdef01234567";
  full.Reasoning = "line one\nline two \xf0\x9f\x98\x80 \\ \"q\" <tag> & \xe2\x80\xa9";
  // Giving the length explicitly keeps the embedded NUL byte, which the const char* constructor
  // would stop at.
  full.TestOutput = std::string("nul \0 byte\x7f", 12);
  full.Feedback = "ok";
  full.Agent = "human";
  full.Author = "Ann <ann@example.com>";
  full.DiffStat = " 3 files changed";
  full.SessionID = "9534b902-4b8a-437e-ba2e-2e4db4b82fec";

  std::vector<Session> cases;
  cases.push_back(dryRunExample());
  cases.push_back(full);
  // The timestamps include the zero time, the current local time, and offsets with and without a
  // zone name. Comparing zone names and formatShow output, not just the record, makes the result
  // depend on the local zone, hence the Berlin fixture.
  for (const Time& t :
       {Time(), Time::nowLocal(), Time::fromUnix(1, 500'000'000, Zone{19800, ""}),
        Time::fromUnix(1721030400, 7, Zone{7200, "CEST"}), Time::fromUnix(-62167219200, 0, Zone::utc())}) {
    Session s = full;
    s.Timestamp = t;
    cases.push_back(s);
  }
  for (const Session& s : cases) {
    const auto text = Marshal(s);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->back(), '}');
    // The trailing line feed mirrors how git stores a note; Unmarshal must accept it.
    const auto back = Unmarshal(*text + "\n");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, s) << *text;
    EXPECT_EQ(back->Timestamp.zone().name, s.Timestamp.zone().name) << *text;
    EXPECT_EQ(back->Timestamp.formatShow(), s.Timestamp.formatShow());
  }
}

// An invalid byte does not survive a round trip. It comes back as the UTF-8 replacement character,
// so the decoded prompt differs from the one encoded.
TEST(Unmarshal, InvalidBytesBecomeReplacementCharacters) {
  Session s = dryRunExample();
  s.Prompt = "a\xff" "b";
  const auto back = Unmarshal(Marshal(s).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Prompt, "a\xef\xbf\xbd" "b");
}

// One Unmarshal input together with the checks on its result.
struct DecodeCase {
  std::string in;
  std::function<void(const Session&)> check;  // null when decoding must fail
};

// Key matching ignores case, including Unicode case folding. When a key appears twice, the later
// one wins whatever its spelling, except that a later null leaves the earlier value in place.
// Unknown keys and keys with extra characters are ignored. A top-level null decodes as an empty
// session.
TEST_F(BerlinTime, UnmarshalCases) {
  const Session empty;
  auto isEmpty = [&](const Session& s) {
    EXPECT_EQ(s, empty);
    EXPECT_TRUE(s.Timestamp.isZero());
  };
  // Builds a checker that captures the wanted prompt by value, so every table entry owns its
  // expectation.
  auto promptIs = [](std::string want) { return [want](const Session& s) { EXPECT_EQ(s.Prompt, want); }; };
  auto versionIs = [](std::int64_t want) { return [want](const Session& s) { EXPECT_EQ(s.Version, want); }; };
  const std::vector<DecodeCase> cases = {
      {"{}", isEmpty},
      {" \t\r\n{}\n", isEmpty},
      {"null", isEmpty},
      {"null\n", isEmpty},
      {R"({"timestamp":null})", isEmpty},
      {R"({"prompt":null,"version":null,"agent":null})", isEmpty},
      {R"({"model":"opus","prompt":"p","extra":[1,{"a":null}],"n":1e9})", promptIs("p")},
      {R"({"PROMPT":"x"})", promptIs("x")},
      {R"({"Prompt":"a","prompt":"b"})", promptIs("b")},
      {R"({"prompt":"b","Prompt":"a"})", promptIs("a")},
      {R"({"prompt":"a","prompt":null})", promptIs("a")},
      {R"({"prompt ":"a"})", promptIs("")},
      // Case variants under Unicode folding: the Kelvin sign (k) and the long s.
      {"{\"FEEDBAC\xE2\x84\xAA\":\"f\",\"te\xC5\xBFt_output\":\"t\"}",
       [](const Session& s) {
         // Both keys fold to the field names, so they fill Feedback and TestOutput; the case just
         // after shows that folded keys with an extra character match nothing.
         EXPECT_EQ(s.Feedback, "f");
         EXPECT_EQ(s.TestOutput, "t");
       }},
      {"{\"prompt\xE2\x84\xAA\":\"a\",\"\xC5\xBF\":\"b\"}", promptIs("")},
      {R"({"prompt":"\ud83d\ude00 \ud83d x"})", promptIs("\xf0\x9f\x98\x80 \xef\xbf\xbd x")},
      {"{\"prompt\":\"\xff\"}", promptIs("\xef\xbf\xbd")},
      {R"({"prompt":"\u003cb\u003e\n"})", promptIs("<b>\n")},
      {R"({"version":2})", versionIs(2)},
      {R"({"VERSION":-9223372036854775808})", versionIs(INT64_MIN)},
      {R"({"version":9223372036854775807})", versionIs(INT64_MAX)},
      {R"({"session_id":"s","SESSION_ID":null})", [](const Session& s) { EXPECT_EQ(s.SessionID, "s"); }},
      {R"({"Test_Output":"t","DIFF_STAT":"d","Commit_Sha":"c"})",
       [](const Session& s) {
         EXPECT_EQ(s.TestOutput, "t");
         EXPECT_EQ(s.DiffStat, "d");
         EXPECT_EQ(s.CommitSHA, "c");
       }},
      {R"({"timestamp":"1970-01-01T05:30:01.5+05:30"})",
       [](const Session& s) {
         // The offset survives parsing but the zone name does not: a parsed "+05:30" has an empty
         // name.
         EXPECT_EQ(s.Timestamp, Time::fromUnix(1, 500'000'000, Zone{19800, ""}));
         EXPECT_EQ(s.Timestamp.zone().name, "");
       }},
      {R"({"timestamp":"1970-01-01T00:00:01Z"})",
       [](const Session& s) { EXPECT_EQ(s.Timestamp.formatShow(), "1970-01-01 00:00:01 UTC"); }},
      {R"({"started":"1970-01-01T00:00:02Z","Ended":"1970-01-01T00:00:03+02:00","model":"m","started":null})",
       [](const Session& s) {
         EXPECT_EQ(s.Started, Time::fromUnix(2, 0, Zone::utc()));
         // 00:00:03 at +02:00 is 3 - 7200 = -7197 seconds after the epoch. The key "Ended" matches
         // by case, and the later "started": null does not clear Started.
         EXPECT_EQ(s.Ended, Time::fromUnix(-7197, 0, Zone{7200, ""}));
         EXPECT_EQ(s.Model, "m");
         EXPECT_TRUE(s.Timestamp.isZero());
       }},
      {R"({"started":null,"ended":null})",
       [](const Session& s) {
         // Explicit nulls leave the optional times absent instead of setting them to the zero
         // time.
         EXPECT_FALSE(s.Started.has_value());
         EXPECT_FALSE(s.Ended.has_value());
       }},
      // Failures: not JSON, not an object, or a value of the wrong kind.
      {"", nullptr},
      {"{", nullptr},
      {"{} {}", nullptr},
      {"{}x", nullptr},
      {"[]", nullptr},
      {R"("note")", nullptr},
      {"1", nullptr},
      {"true", nullptr},
      {R"({"version":"1"})", nullptr},
      {R"({"version":1.0})", nullptr},
      {R"({"version":1e3})", nullptr},
      {R"({"version":9223372036854775808})", nullptr},
      {R"({"version":true})", nullptr},
      {R"({"prompt":1})", nullptr},
      {R"({"prompt":["a"]})", nullptr},
      {R"({"prompt":{}})", nullptr},
      {R"({"Author":false})", nullptr},
      {R"({"timestamp":1})", nullptr},
      {R"({"timestamp":"yesterday"})", nullptr},
      {R"({"timestamp":"1970-01-01T00:00:01"})", nullptr},
      {R"({"timestamp":""})", nullptr},
      {R"({"prompt":"ok","diff_stat":0})", nullptr},
      {R"({"session_id":["s"]})", nullptr},
      {R"({"started":"yesterday"})", nullptr},
      {R"({"ended":0})", nullptr},
      {R"({"model":{}})", nullptr},
  };
  // A case with a null check must fail decoding; every other case must decode and pass its check.
  for (const auto& c : cases) {
    const auto got = Unmarshal(c.in);
    if (c.check) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      c.check(*got);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_FALSE(got.error().message().empty());
      // Every failure must carry a message of exactly one line.
      EXPECT_EQ(got.error().message().find('\n'), std::string::npos) << got.error().message();
    }
  }
}

// A message names the JSON kind that was found, the field under its lower-case name even when the
// key was spelled "Version", and the kind that was wanted.
TEST(Unmarshal, ErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"prompt":1})", R"(session: cannot decode number into field "prompt" (want string))"},
      {R"({"Version":"1"})", R"(session: cannot decode string into field "version" (want integer))"},
      {R"({"timestamp":true})", R"(session: cannot decode bool into field "timestamp" (want RFC 3339 string))"},
      {"[1]", "session: cannot decode array into a session note (want object)"},
  };
  for (const auto& [in, want] : cases) {
    const auto got = Unmarshal(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().message(), want);
  }
}

// --- Notes of several sessions.

// A session as the commit and capture commands write it; tables below name
// one by its prompt and its timestamp's seconds ("prompt@1").
NoteSession written(std::string prompt, std::string id = "", std::int64_t at = 1, std::string agent = "codex") {
  // Starts from dryRunExample, so two sessions built here differ only in prompt, session id, agent
  // and timestamp. Tables rely on that: equal arguments give sessions of the same meaning.
  Session s = dryRunExample();
  s.Prompt = std::move(prompt);
  s.SessionID = std::move(id);
  s.Agent = std::move(agent);
  s.Timestamp = Time::fromUnix(at, 0, Zone::utc());
  // value() cannot fail here, because the small timestamps used are well inside the years Marshal
  // accepts.
  return NoteSession::of(std::move(s)).value();
}

// Renders each session as "prompt@unix seconds". Two versions of one agent session differ in both
// parts, so a table shows which one a join kept and where.
std::vector<std::string> prompts(const std::vector<NoteSession>& note) {
  std::vector<std::string> out;
  for (const NoteSession& n : note) {
    out.push_back(n.session.Prompt + "@" + std::to_string(n.session.Timestamp.unixSeconds()));
  }
  return out;
}

// The bytes git stores for a note of two sessions that a squash in an
// interactive rebase (notes.rewriteMode=concatenate) or a union merge joined:
// the first note without its final line feed, a blank line, the second.
TEST(ReadNote, ReadsGitsJoinAndWritesItBack) {
  const NoteSession a = written("first"), b = written("second", "s-2", 2);
  // Marshal's text has no final line feed, so "\n\n" gives exactly one blank line between the two
  // sessions; the last "\n" is git's.
  const std::string joined = a.text + "\n\n" + b.text + "\n";
  const NoteContent note = readNote(joined);
  ASSERT_EQ(note.sessions.size(), 2u);
  EXPECT_EQ(note.sessions[0].session, a.session);
  EXPECT_EQ(note.sessions[1].session, b.session);
  EXPECT_FALSE(note.hasText());
  EXPECT_FALSE(note.problem.has_value());
  // writeNote leaves out the final line feed, so one is added to compare with the stored bytes.
  EXPECT_EQ(writeNote(note) + "\n", joined);

  // One session: exactly Marshal's text, and Unmarshal's record.
  const NoteContent one = readNote(a.text + "\n");
  ASSERT_EQ(one.sessions.size(), 1u);
  EXPECT_EQ(writeNote(one), Marshal(a.session).value());
  EXPECT_EQ(one.sessions[0].session, Unmarshal(a.text).value());
}

// A single line feed is enough between sessions, because a session ends at its line end and the
// next line opens a new paragraph. White space and blank lines around sessions are dropped. A
// repeated session counts once, in the place of its first copy. null decodes as a session with an
// empty prompt and the zero timestamp.
TEST(ReadNote, SeparatorsAndTheSameSessions) {
  const NoteSession a = written("a"), b = written("b");
  std::string crlf;  // a's text as a tool that ends lines with CRLF writes it
  // Replaces every line feed with CRLF, so the copy differs only in line ends.
  for (const char c : a.text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {a.text + "\n" + b.text, {"a@1", "b@1"}},
      {" \r\n\t" + a.text + " \t\r\n\n\n " + b.text + "\n\n\n", {"a@1", "b@1"}},
      {a.text + "\n\n" + b.text + "\n\n" + a.text + "\n", {"a@1", "b@1"}},
      {a.text + "\n\n" + a.text + "\n", {"a@1"}},
      {"null\n\n" + a.text, {"@-62135596800", "a@1"}},
      // The same value in other white space, escapes and member order.
      {a.text + "\n\n" + crlf + "\r\n", {"a@1"}},
      {R"({"prompt":"x","agent":"y"})"
       "\n\n"
       R"({ "agent" : "y", "prompt" : "\u0078" })",
       {"x@-62135596800"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(prompts(readNote(in).sessions), want) << in;
}

// Whatever is not a session is the note's text, line by line: nothing of a
// note is ever dropped, and a text line no longer hides the sessions.
TEST(ReadNote, TextBesideSessions) {
  const std::string a = written("a").text;
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> sessions, lines;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"plain note", "flaky test\n", {}, {"flaky test"}, ""},
      {"paragraphs and trailing white space", "one  \r\ntwo\n\n\nthree\n", {}, {"one", "two", "", "three"}, ""},
      {"git notes append", a + "\n\nreviewed by bob\n", {"a@1"}, {"reviewed by bob"}, ""},
      {"text before and after", "LGTM\n\n" + a + "\n\nship it\n", {"a@1"}, {"LGTM", "", "ship it"}, ""},
      {"a brace inside a paragraph is text", "see\n{}\n", {}, {"see", "{}"}, ""},
      {"a value with text after it on its line", "{} and more\n", {}, {"{} and more"}, ""},
      {"a session that does not decode",
       a + "\n\n{\"prompt\": 1}\n",
       {"a@1"},
       {"{\"prompt\": 1}"},
       R"(session: cannot decode number into field "prompt" (want string))"},
      {"a session cut short",
       "{\"prompt\": \"cut\n",
       {},
       {"{\"prompt\": \"cut"},
       "session: invalid character '\\x0a' in string literal"},
      {"an array", "[1]\n", {}, {"[1]"}, ""},
  };
  for (const auto& c : cases) {
    const NoteContent note = readNote(c.in);
    EXPECT_EQ(prompts(note.sessions), c.sessions) << c.name;
    EXPECT_EQ(note.lines, c.lines) << c.name;
    EXPECT_EQ(note.problem ? note.problem->message() : "", c.problem) << c.name;
    // Written back, it reads the same.
    EXPECT_TRUE(sameContent(readNote(writeNote(note)), note)) << c.name;
    // A listing sees as much.
    const NoteSummary summary = summarize(c.in, 1);
    EXPECT_EQ(summary.sessions, note.sessions.size()) << c.name;
    EXPECT_EQ(summary.text, note.hasText()) << c.name;
  }
  EXPECT_EQ(readNote("LGTM\n\n" + a).text(), "LGTM");
  EXPECT_EQ(writeNote(readNote("LGTM\n\n" + a + "\nnit\n")), a + "\n\nLGTM\n\nnit");
}

// Many paragraphs that open a value and never close it read in linear time.
TEST(ReadNote, UnclosedBracesStayLinear) {
  // VORL_PARAS can raise the paragraph count to make a quadratic slowdown easy to see.
  const int kParagraphs = std::getenv("VORL_PARAS") ? std::atoi(std::getenv("VORL_PARAS")) : 20000;
  std::string in;
  // Each paragraph opens an object and an array and never closes them, so every attempt to decode
  // runs to the end of its paragraph.
  for (int i = 0; i < kParagraphs; ++i) in += "{\"a\":[\n\n";
  const NoteContent note = readNote(in);
  EXPECT_TRUE(note.sessions.empty());
  // Each paragraph gives its line plus a "" separator, except after the last: 20000 paragraphs
  // give 39999 lines.
  EXPECT_EQ(note.lines.size(), 2 * static_cast<std::size_t>(kParagraphs) - 1);
}

TEST(Summarize, PromptStartAndCount) {
  const std::string a = written("a").text, b = written(std::string(100, 'b'), "s", 2).text;
  // promptStart comes from the first session only, here the short prompt "a".
  EXPECT_EQ(summarize(a + "\n\n" + b, 60).promptStart, "a");
  EXPECT_EQ(summarize(b + "\n\n" + a, 60).promptStart, std::string(60, 'b'));
  // b appears twice and counts once, so three paragraphs give two sessions.
  EXPECT_EQ(summarize(b + "\n\n" + a + "\n\n" + b, 60).sessions, 2u);
  // The same session in other bytes (git's union of a CRLF copy and its
  // cleaned-up form, members in another order) counts once, as show prints it.
  std::string crlf;
  for (char c : a) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(summarize(a + "\n\n" + crlf + "\n\n" + b, 60).sessions, readNote(a + "\n\n" + crlf + "\n\n" + b).sessions.size());
  EXPECT_EQ(summarize(a + "\n\n" + crlf, 60).sessions, 1u);
  EXPECT_EQ(summarize(R"({"prompt":"x","agent":"y"})" "\n\n" R"({"agent":"y", "prompt":"\u0078"})", 60).sessions, 1u);
  // Escapes are decoded, and a cut through them stays a valid start.
  EXPECT_EQ(summarize(R"({"prompt":"\u00e9\u00e9\u00e9\n"})", 4).promptStart, "\u00e9\u00e9");
  // As in Unmarshal, the later key "Prompt" wins over "prompt".
  EXPECT_EQ(summarize(R"({"prompt":"x","Prompt":"later"})", 60).promptStart, "later");
  EXPECT_EQ(summarize("plain\n", 60).sessions, 0u);
}

TEST(Summarize, AgentsOfEverySession) {
  const std::string a = R"({"prompt":"a","agent":"codex"})", b = R"({"prompt":"b","agent":"claude","Agent":"aider"})",
                    c = R"({"prompt":"c","agent":"codex","x":1})", none = R"({"prompt":"d","agent":""})";
  using Agents = std::vector<std::string>;
  // b's later "Agent" key overrides its "agent", the repeated label of c is listed once, and the
  // empty label is left out.
  EXPECT_EQ(summarize(a + "\n\n" + b + "\n\n" + c + "\n\n" + none, 60).agents, (Agents{"codex", "aider"}));
  // With keep of 0, no agent labels are collected.
  EXPECT_EQ(summarize(a, 0).agents, Agents{});  // nothing read without prompts
  // A very long label is returned shortened rather than whole.
  EXPECT_EQ(summarize("{\"agent\":\"" + std::string(1000, 'x') + "\"}", 60).agents.at(0).size() < 1000, true);
}

TEST(AddSession, ReplacesAppendsOrLeavesAlone) {
  struct Case {
    const char* name;
    std::vector<NoteSession> note;
    NoteSession add;
    AddOutcome outcome;
    std::vector<std::string> want;
  };
  // turn1 and turn2 share session id "s" and the default agent, and turn2 is later, so they are
  // two versions of one agent session. commit has no id and never matches them.
  const NoteSession commit = written("commit"), turn1 = written("t1", "s", 1), turn2 = written("t1 t2", "s", 2);
  // The replaced version takes the place of the first match, even when the new one is older,
  // because timestamps are not compared. A squash that left several versions leaves only one. A
  // different agent or an empty id means append.
  const std::vector<Case> cases = {
      {"into an empty note", {}, turn1, AddOutcome::Appended, {"t1@1"}},
      {"commit then capture", {commit}, turn1, AddOutcome::Appended, {"commit@1", "t1@1"}},
      {"the next turn", {commit, turn1}, turn2, AddOutcome::Replaced, {"commit@1", "t1 t2@2"}},
      {"an earlier turn captured again still replaces",
       {turn2, commit},
       turn1,
       AddOutcome::Replaced,
       {"t1@1", "commit@1"}},
      {"identical", {commit, turn1}, turn1, AddOutcome::Unchanged, {"commit@1", "t1@1"}},
      {"identical without an id", {commit}, commit, AddOutcome::Unchanged, {"commit@1"}},
      {"versions joined by a squash become one",
       {turn1, commit, turn2},
       written("t1 t2 t3", "s", 3),
       AddOutcome::Replaced,
       {"t1 t2 t3@3", "commit@1"}},
      {"another agent's session of that id",
       {turn1},
       written("other", "s", 2, "claude-code"),
       AddOutcome::Appended,
       {"t1@1", "other@2"}},
      {"no id never replaces",
       {commit},
       written("commit again", "", 2),
       AddOutcome::Appended,
       {"commit@1", "commit again@2"}},
  };
  // Each case is copied because addSession changes c.note in place.
  for (auto c : cases) {
    EXPECT_EQ(addSession(c.note, c.add), c.outcome) << c.name;
    EXPECT_EQ(prompts(c.note), c.want) << c.name;
  }
}

TEST(UnionNotes, KeepsEverySessionAndTheLaterVersion) {
  struct Case {
    const char* name;
    std::vector<NoteSession> local, remote;
    std::vector<std::string> want;
  };
  // old and grown are two versions of session "s"; sameTime has grown's timestamp but other
  // content, so neither one beats the other.
  const NoteSession a = written("a"), b = written("b"), old = written("old", "s", 1), grown = written("grown", "s", 2);
  const NoteSession sameTime = written("same time", "s", 2);
  // Worked case with two local versions: local holds o@10 and g@30 and remote holds mid@20.
  // Versions held on both sides meet, so only the versions both sides hold and the latest of all
  // remain; that leaves g@30 alone.
  const std::vector<Case> cases = {
      {"disjoint", {a}, {b}, {"a@1", "b@1"}},
      {"one side empty", {}, {a, b}, {"a@1", "b@1"}},
      {"identical once", {a, b}, {b, a}, {"a@1", "b@1"}},
      {"later remote version takes the local one's place", {old, a}, {b, grown}, {"grown@2", "a@1", "b@1"}},
      {"later local version stays", {grown}, {old, a}, {"grown@2", "a@1"}},
      {"equal times, other content: both", {grown}, {sameTime}, {"grown@2", "same time@2"}},
      {"versions on one side never displace each other", {old, grown}, {a}, {"old@1", "grown@2", "a@1"}},
      {"a remote version between two local ones",
       {written("o", "s", 10), written("g", "s", 30)},
       {written("mid", "s", 20)},
       {"g@30"}},
      {"other agent is another session", {grown}, {written("x", "s", 3, "gemini-cli")}, {"grown@2", "x@3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prompts(unionNotes(c.local, c.remote)), c.want) << c.name;
  }
}

// The union is the same set of sessions whichever side is local, and a
// union with its own result changes nothing.
TEST(UnionNotes, SymmetricAndSettled) {
  const std::vector<NoteSession> l = {written("a"), written("old", "s", 1), written("x", "t", 5)};
  const std::vector<NoteSession> r = {written("grown", "s", 2), written("b"), written("y", "t", 4)};
  const auto lr = unionNotes(l, r), rl = unionNotes(r, l);
  EXPECT_EQ(lr.size(), rl.size());
  // Both orders must hold the same sessions, compared by meaning through NoteSession's operator==;
  // only the order may differ.
  for (const NoteSession& n : lr) EXPECT_NE(std::find(rl.begin(), rl.end(), n), rl.end()) << n.session.Prompt;
  // A union of the result with either side, or with the reversed union, must give back the result
  // unchanged.
  EXPECT_EQ(unionNotes(lr, l), lr);
  EXPECT_EQ(unionNotes(lr, r), lr);
  EXPECT_EQ(unionNotes(lr, rl), lr);

  // Two versions that a squash put in one note stay when both sides hold
  // them, or the other side holds none; against another version only the
  // latest stays.
  const std::vector<NoteSession> squashed = {written("old", "s", 1), written("a"), written("grown", "s", 2)};
  // The note with two versions from a squash stays whole against itself or against a side that
  // holds only the older version. Against the newer version alone, the older one goes, because
  // only one side holds it.
  EXPECT_EQ(unionNotes(squashed, squashed), squashed);
  EXPECT_EQ(prompts(unionNotes(squashed, std::vector{squashed[0]})),
            (std::vector<std::string>{"old@1", "a@1", "grown@2"}));
  EXPECT_EQ(prompts(unionNotes(squashed, std::vector{squashed[2]})), (std::vector<std::string>{"a@1", "grown@2"}));
  EXPECT_EQ(prompts(unionNotes(std::vector{written("b")}, squashed)),
            (std::vector<std::string>{"b@1", "old@1", "a@1", "grown@2"}));
}

// Found by fuzzing: a local version beaten by a remote one must not have
// been the only reason an older remote version went, or a second union
// brings that one back.
TEST(UnionNotes, VersionsAcrossBothSidesSettle) {
  const std::vector<NoteSession> local = {written("a", "s", 1), written("x")};
  const std::vector<NoteSession> remote = {written("b", "s", 9), written("y"), written("c", "s", 0)};
  const auto merged = unionNotes(local, remote);
  // b@9 beats a@1 and takes its place first. c@0 goes too, because it is neither the latest nor
  // held by both sides; keeping it would let a second union drop it.
  EXPECT_EQ(prompts(merged), (std::vector<std::string>{"b@9", "x@1", "y@1"}));
  EXPECT_EQ(unionNotes(merged, remote), merged);
  EXPECT_EQ(unionNotes(merged, local), merged);
}

TEST(UnionNoteTexts, StoredNotes) {
  const std::string a = written("a").text + "\n", b = written("b").text + "\n";
  const std::string ab = written("a").text + "\n\n" + written("b").text + "\n";
  const std::string ba = written("b").text + "\n\n" + written("a").text + "\n";
  const std::string old = written("old", "s", 1).text + "\n", grown = written("grown", "s", 2).text + "\n";
  struct Case {
    const char* name;
    std::string local, remote, want;
    bool fromLocal, fromRemote;
    std::size_t received, sent;
  };
  // The resulting bytes are the remote's when the union equals the remote's content, else the
  // local's when it equals that, else freshly written. received and sent count sessions that the
  // local or the remote lacked. A note of only white space counts as no note, so the remote is
  // taken and the local flag stays false.
  const std::vector<Case> cases = {
      {"equal", ab, ab, ab, true, true, 0, 0},
      {"no local note", "", ab, ab, false, true, 2, 0},
      {"no remote note", a, "", a, true, false, 0, 1},
      {"remote holds more", a, ab, ab, false, true, 1, 0},
      {"local holds more", ab, b, ab, true, false, 0, 1},
      {"same sessions in another order: the remote's bytes", ab, ba, ba, false, true, 0, 0},
      {"a new note", a, b, ab, false, false, 1, 1},
      {"a later version received", old, grown, grown, false, true, 1, 0},
      {"the local later version sent", grown, old, grown, true, false, 0, 1},
      {"whitespace only is no note", "\n", a, a, false, true, 1, 0},
  };
  for (const auto& c : cases) {
    const NoteUnion u = unionNoteTexts(c.local, c.remote);
    EXPECT_EQ(u.text, c.want) << c.name;
    EXPECT_EQ(u.local, c.fromLocal) << c.name;
    EXPECT_EQ(u.remote, c.fromRemote) << c.name;
    EXPECT_EQ(u.received, c.received) << c.name;
    EXPECT_EQ(u.sent, c.sent) << c.name;
    EXPECT_FALSE(u.localError || u.remoteError) << c.name;
  }
}

// Text is joined by exact lines, never by one text appearing inside another,
// and sessions by meaning: every join settles after one round.
TEST(UnionNoteTexts, TextAndSessionsJoinWithoutLossOrDoubling) {
  Session quoting = dryRunExample();
  quoting.Prompt = "please fix the flaky test";
  const std::string session = NoteSession::of(quoting).value().text;
  std::string crlf;
  for (const char c : session) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string local, remote, want;
    std::size_t received, sent, linesReceived, linesSent;
  };
  // In "lines of both sides", the shared "two" is kept once and the remote-only "three" follows
  // after a blank line. That counts as one line received ("three") and one sent ("one").
  const std::vector<Case> cases = {
      {"a plain note beside a session that quotes its words", "flaky test\n", session + "\n",
       session + "\n\nflaky test\n", 1, 0, 0, 1},
      {"a remote's LGTM kept", session + "\n", "LGTM\n", session + "\n\nLGTM\n", 0, 1, 1, 0},
      {"an appended line on one side only", session + "\n\nreviewed by bob\n", session + "\n",
       session + "\n\nreviewed by bob\n", 0, 0, 0, 1},
      {"lines of both sides, each once", "one\ntwo\n", "two\nthree\n", "one\ntwo\n\nthree\n", 0, 0, 1, 1},
      {"a session in CRLF is the same session", crlf + "\r\n", session + "\n", session + "\n", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const NoteUnion u = unionNoteTexts(c.local, c.remote);
    EXPECT_EQ(u.text, c.want) << c.name;
    EXPECT_EQ(u.received, c.received) << c.name;
    EXPECT_EQ(u.sent, c.sent) << c.name;
    EXPECT_EQ(u.linesReceived, c.linesReceived) << c.name;
    EXPECT_EQ(u.linesSent, c.linesSent) << c.name;
    // A second round changes nothing; where both hold the same content in
    // other bytes, the remote's bytes are taken, so clones settle on one.
    const NoteContent settled = readNote(u.text);
    // Joining the result with either side again must keep the same content, and with the side as
    // local it must give the result's exact bytes.
    for (const std::string& side : {c.local, c.remote}) {
      EXPECT_TRUE(sameContent(readNote(unionNoteTexts(u.text, side).text), settled)) << c.name;
      EXPECT_EQ(unionNoteTexts(side, u.text).text, u.text) << c.name;
    }
  }
}

// A session that does not decode is joined as text, line by line; nothing of
// it is dropped and a second join changes nothing.
TEST(UnionNoteTexts, SessionsThatDoNotDecodeAreJoinedAsText) {
  const std::string good = written("a").text + "\n", bad = "{\"prompt\": 1}\n";
  const NoteUnion u = unionNoteTexts(good, bad);
  ASSERT_TRUE(u.remoteError.has_value());
  EXPECT_EQ(u.remoteError->message(), R"(session: cannot decode number into field "prompt" (want string))");
  EXPECT_FALSE(u.localError.has_value());
  // The undecodable remote session is appended after the good session as a text line, with its
  // bytes unchanged.
  EXPECT_EQ(u.text, written("a").text + "\n\n" + bad);
  for (const std::string& side : {good, bad}) {
    EXPECT_EQ(unionNoteTexts(u.text, side).text, u.text);
    EXPECT_EQ(unionNoteTexts(side, u.text).text, u.text);
  }
  // An empty local note takes the remote's bytes as they are. The undecodable value counts as one
  // text line, not as a session.
  const NoteUnion taken = unionNoteTexts("", bad);
  EXPECT_EQ(taken.text, bad);
  EXPECT_EQ(taken.received, 0u);
  EXPECT_EQ(taken.linesReceived, 1u);
}

// --- Removal lines.

std::string removal(const NoteSession& n) {
  // Builds the removal line that names n's content hash, with a fixed time and author.
  return removalLine({contentHash(n.text), "2026-12-18T03:00:00Z", "A <a@x>"});
}

TEST(Removal, LinesReadBackAndOthersAreText) {
  const std::string hash(64, 'a');
  // An author containing spaces and angle brackets reads back whole, after " by ".
  const auto full = parseRemoval(removalLine({hash, "2026-12-18T03:00:00+01:00", "Ann Lee <ann@x> at home"}));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->hash, hash);
  EXPECT_EQ(full->at, "2026-12-18T03:00:00+01:00");
  EXPECT_EQ(full->by, "Ann Lee <ann@x> at home");
  // A name cannot break the line.
  EXPECT_EQ(removalLine({hash, "t", "a\nb\r"}), std::string(kRemovalMark) + hash + " at t by a b");
  // The hash alone, without the " at" and " by" parts, is still a removal line.
  EXPECT_TRUE(parseRemoval(std::string(kRemovalMark) + hash));
  // Rejected: a hash of 63 digits, upper-case hex, an extra character after the hash, " by"
  // without " at", a leading space, and the mark without "sha256:".
  for (const std::string& other :
       {std::string(kRemovalMark) + std::string(63, 'a'), std::string(kRemovalMark) + std::string(64, 'A'),
        std::string(kRemovalMark) + hash + "b", std::string(kRemovalMark) + hash + " by x",
        " " + std::string(kRemovalMark) + hash, std::string("forgotten session ") + hash}) {
    EXPECT_FALSE(parseRemoval(other)) << other;
  }
}

// The hash names the session's content: white space, line ends, escapes and
// member order do not change it; any value does.
TEST(Removal, HashIsTheContentsNotTheBytes) {
  const NoteSession a = written("a");
  std::string crlf;
  for (const char c : a.text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A CRLF copy hashes like the original, because the hash is taken over the canonical form.
  EXPECT_EQ(contentHash(crlf), contentHash(a.text));
  EXPECT_EQ(contentHash(R"({"b":"\u0041","a":1})"), contentHash("{ \"a\": 1, \"b\": \"A\" }"));
  EXPECT_NE(contentHash(written("b").text), contentHash(a.text));
  // The hash is written as 64 hex digits, even for an empty object.
  EXPECT_EQ(contentHash("{}").size(), 64u);
}

TEST(Removal, ReadersLeaveForgottenSessionsOut) {
  const NoteSession a = written("a"), b = written("b");
  std::string crlfA;
  for (const char c : a.text) crlfA += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // As an older version's union leaves it: the session, another copy of it,
  // and its removal line in one note.
  const std::string note = crlfA + "\n\n" + b.text + "\n\nplain text\n\n" + removal(a) + "\n";
  // Both the CRLF copy of a and the removal line that names it are in the note, yet a is left out.
  // That works only because the hash matches across line ends.
  const NoteContent c = readNote(note);
  ASSERT_EQ(c.sessions.size(), 1u);
  EXPECT_EQ(c.sessions[0].session.Prompt, "b");
  // The removal line is not shown to a reader, and the blank line that only separated it goes with
  // it.
  EXPECT_EQ(shownLines(c), std::vector<std::string>{"plain text"});
  // writeNote keeps the removal line, so the removal travels with the note.
  EXPECT_EQ(writeNote(c), b.text + "\n\nplain text\n\n" + removal(a));

  const NoteSummary sum = summarize(note, 1);
  EXPECT_EQ(sum.sessions, 1u);
  EXPECT_EQ(sum.promptStart, "b");
  EXPECT_TRUE(sum.text);
  // A note holding only a removal line has no sessions and counts as having no text.
  const NoteSummary onlyRemoval = summarize(removal(a) + "\n", 1);
  EXPECT_EQ(onlyRemoval.sessions, 0u);
  EXPECT_FALSE(onlyRemoval.text);
}

// A removal on either side takes the session out of the union, whichever
// side still holds it, and the union settles.
TEST(Removal, UnionAppliesEitherSidesRemovals) {
  const NoteSession a = written("a"), b = written("b"), c = written("c");
  const std::string holds = a.text + "\n\n" + b.text + "\n";
  const std::string forgot = b.text + "\n\n" + removal(a) + "\n";
  const std::string captured = a.text + "\n\n" + b.text + "\n\n" + c.text + "\n";
  for (const auto& [local, remote] : std::vector<std::pair<std::string, std::string>>{
           {holds, forgot}, {forgot, holds}, {captured, forgot}, {forgot, captured}}) {
    const NoteUnion u = unionNoteTexts(local, remote);
    const NoteContent got = readNote(u.text);
    for (const NoteSession& n : got.sessions) EXPECT_NE(n.session.Prompt, "a") << u.text;
    EXPECT_NE(u.text.find(removal(a)), std::string::npos) << u.text;
    EXPECT_EQ(u.text.find("\"prompt\": \"a\""), std::string::npos) << u.text;
    // Every union keeps b; c stays too when one side is the note that captured it.
    EXPECT_EQ(got.sessions.size(), local == captured || remote == captured ? 2u : 1u) << u.text;
    for (const std::string& side : {local, remote}) {
      EXPECT_TRUE(sameContent(readNote(unionNoteTexts(u.text, side).text), got)) << u.text;
    }
  }
}

}  // namespace
}  // namespace vorl::session
