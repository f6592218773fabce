#pragma once
// Keeping well-known secrets out of session notes, which are pushed with the
// repository and so published for good.
//
// Every match of a set of high-confidence token formats is replaced with
// "[REDACTED:<rule>]". The formats are those their issuers document: a fixed
// prefix (or a PEM armour line) followed by a body of a known alphabet and
// length, standing as a word of its own. Breadth gives way to few false
// positives: a text that merely looks similar (a placeholder, a prefix
// inside a longer identifier, a body too short or too long) is left alone.
//
// The scanner is written by hand rather than with a regular-expression
// library: every rule starts with a fixed prefix, so one pass that looks up
// each byte in a table and compares prefixes only at word starts does the
// work in linear time, on text of any origin, faster than a general engine
// and without a library whose C++ interface ties the build to one standard
// library.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorl::redact {

// The rule names, as they appear in "[REDACTED:<rule>]" and in messages.
inline constexpr std::array<std::string_view, 11> kRules = {
    "private-key",  "aws-access-key", "github-token",  "gitlab-token",   "slack-token", "slack-webhook",
    "stripe-key",   "google-api-key", "anthropic-key", "openai-key",     "jwt",
};

// What was redacted: a count per rule, rules in the order first met.
class Findings {
 public:
  void add(std::size_t rule, std::size_t n = 1);
  void merge(const Findings& other);
  std::size_t total() const;
  bool empty() const { return seen_.empty(); }
  // (rule name, count) in the order the rules were first met.
  std::vector<std::pair<std::string_view, std::size_t>> byRule() const;
  // "redacted 2 secrets (github-token, aws-access-key) from the session note"
  // ("1 secret" in the singular).
  std::string Summary() const;

 private:
  std::vector<std::pair<std::size_t, std::size_t>> seen_;  // rule index, count
};

// Replaces every secret in text with "[REDACTED:<rule>]" and says what it
// replaced. Text without secrets is left untouched (and not copied).
Findings Redact(std::string& text);

}  // namespace vorl::redact
