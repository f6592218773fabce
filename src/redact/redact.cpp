#include "redact/redact.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/ascii.hpp"

namespace vorl::redact {

namespace {

enum RuleIndex : std::size_t {
  PrivateKey,
  Aws,
  GitHub,
  GitLab,
  Slack,
  SlackWebhook,
  Stripe,
  Google,
  Anthropic,
  OpenAI,
  Jwt,
};

using ascii::isAlnum;
using ascii::isDigit;
using ascii::isLower;
using ascii::isUpper;

// Character classes of token bodies.
constexpr bool isWord(char c) { return isAlnum(c) || c == '_'; }
constexpr bool isB64url(char c) { return isWord(c) || c == '-'; }
constexpr bool isUpperDigit(char c) { return isUpper(c) || isDigit(c); }
constexpr bool isGitlab(char c) { return isB64url(c) || c == '.'; }
constexpr bool isSlack(char c) { return isAlnum(c) || c == '-'; }
constexpr bool isWebhook(char c) { return isWord(c) || c == '/'; }
constexpr bool isPemBody(char c) {
  return isAlnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r' || c == '\t' || c == ' ' ||
         c == ':' || c == ',' || c == '-';
}

// The first two bytes a rule can start with: most bytes of a text are
// passed over after one look-up in this table and one in kWord.
constexpr std::array<std::array<bool, 256>, 256> kStart = [] {
  std::array<std::array<bool, 256>, 256> t{};
  for (std::string_view pair : {"--", "AK", "AS", "AB", "AC", "AI", "gh", "gi", "gl", "xo", "xa", "ht", "sk", "rk", "ey"}) {
    t[static_cast<unsigned char>(pair[0])][static_cast<unsigned char>(pair[1])] = true;
  }
  return t;
}();

constexpr std::array<bool, 256> kWord = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = isWord(static_cast<char>(c));
  return t;
}();

// Length of the run of class members at s[pos...], counting no further than
// cap (so a run longer than any token costs no more than cap to look at).
template <class Pred>
std::size_t run(std::string_view s, std::size_t pos, Pred inClass, std::size_t cap) {
  std::size_t i = pos, end = std::min(s.size(), pos + cap);
  while (i < end && inClass(s[i])) ++i;
  return i - pos;
}

bool hasDigit(std::string_view s) { return std::any_of(s.begin(), s.end(), isDigit); }

constexpr std::string_view kRedactedPrefix = "[REDACTED:";

struct Match {
  std::size_t begin, end, rule;
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void scan(std::vector<Match>& out) {
    const std::size_t n = s_.size();
    const auto* b = reinterpret_cast<const unsigned char*>(s_.data());
    for (std::size_t i = 0; i + 1 < n;) {
      // Every rule but the PEM armour starts a word.
      if (!kStart[b[i]][b[i + 1]] || (i > 0 && b[i] != '-' && kWord[b[i - 1]])) {
        ++i;
        continue;
      }
      Match m{};
      if (at(i, m)) {
        out.push_back(m);
        i = m.end;
      } else {
        ++i;
      }
    }
  }

 private:
  // A token may start at i only when the byte before it cannot belong to it.
  template <class Pred>
  bool startsWord(std::size_t i, Pred inClass) const {
    return i == 0 || !(inClass(s_[i - 1]) || isWord(s_[i - 1]));
  }

  bool prefix(std::size_t i, std::string_view p) const { return s_.substr(i, p.size()) == p; }

  bool endsWord(std::size_t end) const { return end >= s_.size() || !isWord(s_[end]); }

  bool at(std::size_t i, Match& m) {
    switch (s_[i]) {
      case '-': return privateKey(i, m);
      case 'A':
        return aws(i, m) || google(i, m);
      case 'g':
        return github(i, m) || gitlab(i, m);
      case 'x':
        return slack(i, m);
      case 'h':
        return webhook(i, m);
      case 's':
        return stripe(i, m) || anthropic(i, m) || openai(i, m);
      case 'r':
        return stripe(i, m);
      case 'e':
        return jwt(i, m);
      default:
        return false;
    }
  }

  // "-----BEGIN <words> PRIVATE KEY-----" (the words upper case, possibly
  // none): the whole block to its END line; without one, the armour line and
  // the key material after it.
  bool privateKey(std::size_t i, Match& m) {
    static constexpr std::string_view kBegin = "-----BEGIN";
    if (!prefix(i, kBegin)) return false;
    std::size_t h = armourTail(i + kBegin.size());
    if (h == std::string_view::npos) return false;
    auto end = findEnd(h);
    if (end) {
      m = {i, *end, PrivateKey};
    } else {
      m = {i, h + run(s_, h, isPemBody, s_.size()), PrivateKey};
    }
    return true;
  }

  // After "-----BEGIN" or "-----END": up to 40 bytes of upper-case words and
  // spaces, then "PRIVATE KEY-----"; the position after it, or npos.
  std::size_t armourTail(std::size_t p) const {
    static constexpr std::string_view kTail = "PRIVATE KEY-----";
    std::size_t limit = std::min(s_.size(), p + 40);
    for (std::size_t q = p; q <= limit; ++q) {
      if (s_.substr(q, kTail.size()) == kTail) return q + kTail.size();
      if (q < s_.size() && !(isUpperDigit(s_[q]) || s_[q] == ' ')) return std::string_view::npos;
    }
    return std::string_view::npos;
  }

  // The end of the first END armour line at or after p. The search only ever
  // moves forward, so a text of many BEGIN lines is still read once.
  std::optional<std::size_t> findEnd(std::size_t p) {
    static constexpr std::string_view kEnd = "-----END";
    if (endAt_ != std::string_view::npos && endAt_ >= p) return endAfter_;
    if (endsExhausted_) return std::nullopt;
    for (std::size_t q = std::max(p, searched_);;) {
      q = s_.find(kEnd, q);
      if (q == std::string_view::npos) {
        endsExhausted_ = true;
        return std::nullopt;
      }
      searched_ = q + 1;
      std::size_t t = armourTail(q + kEnd.size());
      if (t != std::string_view::npos) {
        endAt_ = q;
        endAfter_ = t;
        return t;
      }
      q += kEnd.size();
    }
  }

  // AWS access key ids: a four-letter kind (long-term, temporary, bearer,
  // context) and 16 upper-case letters or digits.
  bool aws(std::size_t i, Match& m) const {
    if (!startsWord(i, isAlnum)) return false;
    bool kind = prefix(i, "AKIA") || prefix(i, "ASIA") || prefix(i, "ABIA") || prefix(i, "ACCA");
    if (!kind) return false;
    if (run(s_, i + 4, isUpperDigit, 17) != 16 || !endsWord(i + 20)) return false;
    m = {i, i + 20, Aws};
    return true;
  }

  // Google API keys: "AIza" and 35 more of [A-Za-z0-9_-].
  bool google(std::size_t i, Match& m) const {
    if (!startsWord(i, isB64url) || !prefix(i, "AIza")) return false;
    if (run(s_, i + 4, isB64url, 36) != 35) return false;
    m = {i, i + 39, Google};
    return true;
  }

  // GitHub: "ghp_", "gho_", "ghu_", "ghs_", "ghr_" and at least 36 letters
  // or digits (up to 255 in all); fine-grained "github_pat_" tokens.
  bool github(std::size_t i, Match& m) const {
    if (!startsWord(i, isWord)) return false;
    if (prefix(i, "github_pat_")) {
      std::size_t len = run(s_, i + 11, isWord, 245);
      if (len < 40 || len > 244) return false;
      m = {i, i + 11 + len, GitHub};
      return true;
    }
    if (s_.size() < i + 4 || s_[i + 1] != 'h' || s_[i + 3] != '_') return false;
    if (std::string_view("pousr").find(s_[i + 2]) == std::string_view::npos) return false;
    std::size_t len = run(s_, i + 4, isAlnum, 252);
    if (len < 36 || len > 251 || !endsWord(i + 4 + len)) return false;
    m = {i, i + 4 + len, GitHub};
    return true;
  }

  // GitLab: personal, deploy, runner, trigger, CI job, feed, incoming mail,
  // agent, OAuth and SCIM tokens by their prefixes, then at least 20 of
  // [A-Za-z0-9_.-].
  bool gitlab(std::size_t i, Match& m) const {
    static constexpr std::array<std::string_view, 12> kPrefixes = {
        "glpat-", "gldt-", "glrt-", "glptt-", "glcbt-", "glft-", "glimt-", "glagent-", "gloas-", "glsoat-", "glffct-",
        "glwt-"};
    if (!startsWord(i, isGitlab)) return false;
    for (std::string_view p : kPrefixes) {
      if (!prefix(i, p)) continue;
      std::size_t len = run(s_, i + p.size(), isGitlab, 301);
      if (len > 300) return false;
      while (len > 0 && s_[i + p.size() + len - 1] == '.') --len;  // a full stop after it
      if (len < 20) return false;
      m = {i, i + p.size() + len, GitLab};
      return true;
    }
    return false;
  }

  // Slack: bot, user, app, refresh, legacy and configuration tokens
  // ("xoxb-1234-5678-abc...") and app-level tokens ("xapp-1-..."); the body
  // must hold digits and dashes, which placeholders ("xoxb-your-token") lack.
  bool slack(std::size_t i, Match& m) const {
    if (!startsWord(i, isSlack)) return false;
    std::size_t p = 0;
    if (prefix(i, "xoxe.xoxp-")) {
      p = 10;
    } else if (prefix(i, "xapp-")) {
      p = 5;
    } else if (prefix(i, "xox") && s_.size() > i + 4 && s_[i + 4] == '-' &&
               std::string_view("bparse").find(s_[i + 3]) != std::string_view::npos) {
      p = 5;
    } else {
      return false;
    }
    std::size_t len = run(s_, i + p, isSlack, 301);
    if (len < 20 || len > 300) return false;
    std::string_view body = s_.substr(i + p, len);
    if (!hasDigit(body) || body.find('-') == std::string_view::npos) return false;
    m = {i, i + p + len, Slack};
    return true;
  }

  bool webhook(std::size_t i, Match& m) const {
    static constexpr std::string_view kHook = "https://hooks.slack.com/services/";
    if (!startsWord(i, isWord) || !prefix(i, kHook)) return false;
    std::size_t len = run(s_, i + kHook.size(), isWebhook, 201);
    if (len < 20 || len > 200) return false;
    m = {i, i + kHook.size() + len, SlackWebhook};
    return true;
  }

  // Stripe live secret and restricted keys; test keys cannot move money.
  bool stripe(std::size_t i, Match& m) const {
    if (!startsWord(i, isWord) || !(prefix(i, "sk_live_") || prefix(i, "rk_live_"))) return false;
    std::size_t len = run(s_, i + 8, isAlnum, 248);
    if (len < 20 || len > 247 || !endsWord(i + 8 + len)) return false;
    if (!hasDigit(s_.substr(i + 8, len))) return false;
    m = {i, i + 8 + len, Stripe};
    return true;
  }

  // Anthropic: "sk-ant-", a kind and version ("api03", "admin01"), a dash and
  // the key.
  bool anthropic(std::size_t i, Match& m) const {
    if (!startsWord(i, isB64url) || !prefix(i, "sk-ant-")) return false;
    std::size_t p = i + 7;
    std::size_t letters = run(s_, p, isLower, 9);
    if (letters < 2 || letters > 8) return false;
    p += letters;
    if (run(s_, p, isDigit, 3) != 2) return false;
    p += 2;
    if (p >= s_.size() || s_[p] != '-') return false;
    ++p;
    std::size_t len = run(s_, p, isB64url, 301);
    if (len < 32 || len > 300) return false;
    m = {i, p + len, Anthropic};
    return true;
  }

  // OpenAI: project, service-account and admin keys by their prefixes;
  // other "sk-" keys only when they hold the marker every OpenAI key carries
  // ("T3BlbkFJ", "OpenAI" in base64).
  bool openai(std::size_t i, Match& m) const {
    if (!startsWord(i, isB64url) || !prefix(i, "sk-")) return false;
    std::size_t len = run(s_, i + 3, isB64url, 301);
    if (len < 40 || len > 300) return false;
    std::string_view body = s_.substr(i + 3, len);
    bool kind = body.starts_with("proj-") || body.starts_with("svcacct-") || body.starts_with("admin-");
    if (!kind && body.find("T3BlbkFJ") == std::string_view::npos) return false;
    m = {i, i + 3 + len, OpenAI};
    return true;
  }

  // JSON web tokens: a header and a payload that are both base64url JSON
  // objects ("eyJ" is how '{"' begins), and a signature.
  bool jwt(std::size_t i, Match& m) const {
    auto dotOrStart = [](char c) { return isB64url(c) || c == '.'; };
    if (!startsWord(i, dotOrStart)) return false;
    static constexpr std::size_t kCap = 65536;
    std::size_t p = i;
    for (int part = 0; part < 3; ++part) {
      if (part < 2 && !prefix(p, "eyJ")) return false;
      std::size_t len = run(s_, p, isB64url, kCap + 1);
      if (len > kCap || len < (part < 2 ? 10u : 16u)) return false;
      p += len;
      if (part < 2) {
        if (p >= s_.size() || s_[p] != '.') return false;
        ++p;
      }
    }
    if (p < s_.size() && s_[p] == '.') return false;  // four parts: something else
    m = {i, p, Jwt};
    return true;
  }

  std::string_view s_;
  std::size_t searched_ = 0;
  std::size_t endAt_ = std::string_view::npos;
  std::size_t endAfter_ = 0;
  bool endsExhausted_ = false;
};

}  // namespace

void Findings::add(std::size_t rule, std::size_t n) {
  for (auto& [r, c] : seen_) {
    if (r == rule) {
      c += n;
      return;
    }
  }
  seen_.emplace_back(rule, n);
}

void Findings::merge(const Findings& other) {
  for (auto [r, c] : other.seen_) add(r, c);
}

std::size_t Findings::total() const {
  std::size_t t = 0;
  for (auto [r, c] : seen_) t += c;
  return t;
}

std::vector<std::pair<std::string_view, std::size_t>> Findings::byRule() const {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  for (auto [r, c] : seen_) out.emplace_back(kRules[r], c);
  return out;
}

std::string Findings::Summary() const {
  std::size_t n = total();
  std::string out = "redacted " + std::to_string(n) + (n == 1 ? " secret (" : " secrets (");
  for (std::size_t k = 0; k < seen_.size(); ++k) {
    if (k > 0) out += ", ";
    out += kRules[seen_[k].first];
  }
  out += ") from the session note";
  return out;
}

Findings Redact(std::string& text) {
  Findings found;
  std::vector<Match> matches;
  Scanner(text).scan(matches);
  if (matches.empty()) return found;
  const auto replacementSize = [](const Match& m) { return kRedactedPrefix.size() + kRules[m.rule].size() + 1; };
  // Secrets are nearly always longer than their replacement: then the text
  // is rewritten in place, front to back, without a second copy of it.
  if (std::all_of(matches.begin(), matches.end(),
                  [&](const Match& m) { return replacementSize(m) <= m.end - m.begin; })) {
    char* d = text.data();
    std::size_t at = 0;
    for (const Match& m : matches) {
      std::memmove(d, text.data() + at, m.begin - at);
      d += m.begin - at;
      d = std::copy(kRedactedPrefix.begin(), kRedactedPrefix.end(), d);
      d = std::copy(kRules[m.rule].begin(), kRules[m.rule].end(), d);
      *d++ = ']';
      at = m.end;
      found.add(m.rule);
    }
    std::memmove(d, text.data() + at, text.size() - at);
    d += text.size() - at;
    text.resize(static_cast<std::size_t>(d - text.data()));
    return found;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Match& m : matches) {
    out.append(text, at, m.begin - at);
    out += kRedactedPrefix;
    out += kRules[m.rule];
    out += ']';
    at = m.end;
    found.add(m.rule);
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
  return found;
}

}  // namespace vorl::redact
