#include "redact/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::redact {
namespace {

// Token bodies are built here rather than written out, so that no file of
// the repository holds a string that looks like a live credential.
std::string chars(std::size_t n, std::string_view alphabet = "aB3xY9kQ") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 7 + i / 3) % alphabet.size()];
  return s;
}

const std::string kJwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + chars(43);
const std::string kPem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEow" + chars(60) + "\n" + chars(64) + "==\n-----END RSA PRIVATE KEY-----";

TEST(Redact, EachRuleAndItsLookAlikes) {
  struct Case {
    std::string text;
    std::string want;  // the text after redaction
  };
  const std::vector<Case> cases = {
      // private keys: a whole block, any armour words, an unterminated block
      {"key:\n" + kPem + "\nafter", "key:\n[REDACTED:private-key]\nafter"},
      {"-----BEGIN PRIVATE KEY-----\n" + chars(40) + "\n-----END PRIVATE KEY-----", "[REDACTED:private-key]"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n" + chars(70) + "\n" + chars(20) + "=\n", "[REDACTED:private-key]"},
      {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", ""},
      {"-----BEGIN CERTIFICATE-----\nMIIB", ""},
      // AWS access key ids, and ids one character short, long, or inside a word
      {"aws_access_key_id = AKIAIOSFODNN7EXAMPLE\n", "aws_access_key_id = [REDACTED:aws-access-key]\n"},
      {"ASIA" + chars(16, "ABCDEFGHJK234567"), "[REDACTED:aws-access-key]"},
      {"AKIAIOSFODNN7EXAMPL", ""},
      {"AKIAIOSFODNN7EXAMPLEX", ""},
      {"XAKIAIOSFODNN7EXAMPLE", ""},
      {"AKIAiosfodnn7example", ""},
      // GitHub
      {"GITHUB_TOKEN=ghp_" + chars(36) + " next", "GITHUB_TOKEN=[REDACTED:github-token] next"},
      {"\"gho_" + chars(36) + "\"", "\"[REDACTED:github-token]\""},
      {"github_pat_" + chars(22) + "_" + chars(59), "[REDACTED:github-token]"},
      {"ghp_" + chars(35), ""},
      {"ghx_" + chars(36), ""},
      {"myghp_" + chars(36), ""},
      // GitLab: a full stop after the token stays
      {"use glpat-" + chars(20) + ".", "use [REDACTED:gitlab-token]."},
      {"glrt-" + chars(26), "[REDACTED:gitlab-token]"},
      {"glpat-short", ""},
      // Slack
      {"xoxb-1234567890-1234567890123-" + chars(24), "[REDACTED:slack-token]"},
      {"xapp-1-A0123456789-1234567890123-" + chars(64, "0123456789abcdef"), "[REDACTED:slack-token]"},
      {"xoxb-your-bot-token-goes-here", ""},
      {"https://hooks.slack.com/services/T0000000/B0000000/" + chars(24) + " ok",
       "[REDACTED:slack-webhook] ok"},
      // Stripe: live keys only, with digits in them
      {"sk_live_" + chars(24), "[REDACTED:stripe-key]"},
      {"rk_live_" + chars(99), "[REDACTED:stripe-key]"},
      {"sk_test_" + chars(24), ""},
      {"sk_live_placeholdervaluehere", ""},
      // Google
      {"key=AIza" + chars(35, "aB3-_x9Q") + "&q=1", "key=[REDACTED:google-api-key]&q=1"},
      {"AIza" + chars(34), ""},
      // Anthropic before OpenAI: both start with "sk-"
      {"ANTHROPIC_API_KEY=sk-ant-api03-" + chars(93, "aB3-_x9Q") + "AA", "ANTHROPIC_API_KEY=[REDACTED:anthropic-key]"},
      {"sk-ant-admin01-" + chars(90), "[REDACTED:anthropic-key]"},
      {"sk-ant-key-1", ""},
      // OpenAI
      {"sk-proj-" + chars(120, "aB3-_x9Q"), "[REDACTED:openai-key]"},
      {"sk-" + chars(20) + "T3BlbkFJ" + chars(20), "[REDACTED:openai-key]"},
      {"sk-" + chars(48), ""},
      {"task-" + chars(48), ""},
      // JSON web tokens
      {"Authorization: Bearer " + kJwt, "Authorization: Bearer [REDACTED:jwt]"},
      {"eyJhbGciOi.eyJzdWIiOi.x", ""},
      {"eyJ.eyJ.signature", ""},
      {kJwt + ".extra", ""},
      // nothing
      {"", ""},
      {"plain text about keys, tokens and AKIA prefixes", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    Findings f = Redact(text);
    std::string want = c.want.empty() ? c.text : c.want;
    EXPECT_EQ(text, want) << c.text;
    EXPECT_EQ(f.empty(), c.want.empty()) << c.text;
  }
}

TEST(Redact, CountsAndSummary) {
  std::string text = "ghp_" + chars(36) + " then AKIAIOSFODNN7EXAMPLE and ghs_" + chars(40) + "\n";
  Findings f = Redact(text);
  EXPECT_EQ(text, "[REDACTED:github-token] then [REDACTED:aws-access-key] and [REDACTED:github-token]\n");
  EXPECT_EQ(f.total(), 3u);
  using Pairs = std::vector<std::pair<std::string_view, std::size_t>>;
  EXPECT_EQ(f.byRule(), (Pairs{{"github-token", 2}, {"aws-access-key", 1}}));
  EXPECT_EQ(f.Summary(), "redacted 3 secrets (github-token, aws-access-key) from the session note");

  std::string one = kJwt;
  Findings g = Redact(one);
  EXPECT_EQ(g.Summary(), "redacted 1 secret (jwt) from the session note");
  g.merge(f);
  EXPECT_EQ(g.Summary(), "redacted 4 secrets (jwt, github-token, aws-access-key) from the session note");

  // Redacting again finds nothing: the markers hold no secret.
  EXPECT_TRUE(Redact(text).empty());
}

// Several secrets in one text, around and between plain bytes: rewritten in
// place when every replacement is shorter than its secret, copied when one is
// longer (an AWS key id is shorter than its marker).
TEST(Redact, SeveralSecretsInOneText) {
  const std::string gh = "ghp_" + chars(36), aws = "AKIAIOSFODNN7EXAMPLE";
  const std::string ghR = "[REDACTED:github-token]", awsR = "[REDACTED:aws-access-key]", jwtR = "[REDACTED:jwt]";
  struct Case {
    std::string text, want;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {gh + " " + kJwt + "\n" + gh, ghR + " " + jwtR + "\n" + ghR, 3},
      {"a " + gh + " b\n" + kJwt + " c", "a " + ghR + " b\n" + jwtR + " c", 2},
      {"a " + gh + " b " + aws + " c " + kJwt, "a " + ghR + " b " + awsR + " c " + jwtR, 3},
      {aws + "\n" + aws, awsR + "\n" + awsR, 2},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(Redact(text).total(), c.count) << c.text;
    EXPECT_EQ(text, c.want);
  }
}

// Inputs built to make a naive scanner go back over the same bytes again and
// again; each must be read in one pass (the test's timeout catches a
// quadratic scan).
TEST(Redact, AdversarialInputsStayLinear) {
  std::vector<std::string> inputs;
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "-----BEGIN RSA PRIVATE KEY-----";
  inputs.push_back(s);
  s.clear();
  for (int i = 0; i < 200000; ++i) s += "glpat-a-";
  inputs.push_back(s);
  s.clear();
  for (int i = 0; i < 200000; ++i) s += "eyJab.";
  inputs.push_back(s);
  s.clear();
  for (int i = 0; i < 200000; ++i) s += "sk-ant-ab12-x";
  inputs.push_back(s);
  for (std::string& in : inputs) {
    std::string copy = in;
    Redact(copy);
    EXPECT_LE(copy.size(), in.size() + 64);
  }
}

}  // namespace
}  // namespace vorl::redact
