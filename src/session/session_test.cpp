#include "session/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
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
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ",
           std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin") ? "Europe/Berlin"
                                                                        : "CET-1CEST,M3.5.0,M10.5.0/3",
           1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

Session dryRunExample() {
  Session s;
  s.Version = SchemaVersion;
  s.Message = "Add retry";
  s.Prompt = "Retry failed requests";
  s.Timestamp = Time::fromUnix(1, 0, Zone::utc());
  return s;
}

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
  s.Timestamp = Time::fromUnix(1, 500'000'000, Zone{5 * 3600 + 30 * 60, ""});
  s.DiffStat = " 1 file changed, 2 insertions(+)";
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
            "  \"diff_stat\": \" 1 file changed, 2 insertions(+)\"\n"
            "}");
}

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

TEST(Marshal, FailsForYearOutOfRange) {
  Session s = dryRunExample();
  s.Timestamp = Time::fromUnix(253402300800, 0, Zone::utc());  // year 10000
  const auto got = Marshal(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "timestamp year outside of range [0,9999]");
}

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
  full.TestOutput = std::string("nul \0 byte\x7f", 12);
  full.Feedback = "ok";
  full.Agent = "human";
  full.Author = "Ann <ann@example.com>";
  full.DiffStat = " 3 files changed";

  std::vector<Session> cases;
  cases.push_back(dryRunExample());
  cases.push_back(full);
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
    const auto back = Unmarshal(*text + "\n");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, s) << *text;
    EXPECT_EQ(back->Timestamp.zone().name, s.Timestamp.zone().name) << *text;
    EXPECT_EQ(back->Timestamp.formatShow(), s.Timestamp.formatShow());
  }
}

TEST(Unmarshal, InvalidBytesBecomeReplacementCharacters) {
  Session s = dryRunExample();
  s.Prompt = "a\xff" "b";
  const auto back = Unmarshal(Marshal(s).value());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Prompt, "a\xef\xbf\xbd" "b");
}

struct DecodeCase {
  std::string in;
  std::function<void(const Session&)> check;  // null when decoding must fail
};

TEST_F(BerlinTime, UnmarshalCases) {
  const Session empty;
  auto isEmpty = [&](const Session& s) {
    EXPECT_EQ(s, empty);
    EXPECT_TRUE(s.Timestamp.isZero());
  };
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
      {R"({"Test_Output":"t","DIFF_STAT":"d","Commit_Sha":"c"})",
       [](const Session& s) {
         EXPECT_EQ(s.TestOutput, "t");
         EXPECT_EQ(s.DiffStat, "d");
         EXPECT_EQ(s.CommitSHA, "c");
       }},
      {R"({"timestamp":"1970-01-01T05:30:01.5+05:30"})",
       [](const Session& s) {
         EXPECT_EQ(s.Timestamp, Time::fromUnix(1, 500'000'000, Zone{19800, ""}));
         EXPECT_EQ(s.Timestamp.zone().name, "");
       }},
      {R"({"timestamp":"1970-01-01T00:00:01Z"})",
       [](const Session& s) { EXPECT_EQ(s.Timestamp.formatShow(), "1970-01-01 00:00:01 UTC"); }},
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
  };
  for (const auto& c : cases) {
    const auto got = Unmarshal(c.in);
    if (c.check) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      c.check(*got);
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_FALSE(got.error().message().empty());
      EXPECT_EQ(got.error().message().find('\n'), std::string::npos) << got.error().message();
    }
  }
}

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

}  // namespace
}  // namespace vorl::session
