/*
 * Turns stored sessions into what the tools send back. writeSession writes one JSON object per
 * session, matching the schema from sessionSchema, and appendSessions writes labelled, indented
 * text. clip shortens a long text without splitting a line or character. visibleControls and
 * visibleControlsInJson rewrite control characters as visible escapes, in plain text and in the
 * strings of written JSON.
 */
#include "mcp/render.hpp"

#include "common/text.hpp"

namespace vorl::mcp {

namespace {

std::string timestampOf(const session::Session& s) {
  // A zero timestamp, or one that fails to format, gives an empty string, which writeSession
  // writes as "".
  if (s.Timestamp.isZero()) return {};
  auto ts = s.Timestamp.formatRfc3339();
  return ts ? *ts : std::string();
}

void appendIndented(std::string& out, std::string_view s) {
  // The text is made valid UTF-8 first; two spaces after each line feed indent every line of a
  // multi-line value.
  const std::string valid = text::toValidUtf8(s);
  out += "  ";
  for (const char c : valid) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  out.push_back('\n');
}

void appendLine(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += text::toValidUtf8(value);
  out.push_back('\n');
}

void appendSection(std::string& out, std::string_view name, std::string_view value, bool always) {
  // With always set, an empty value still gets its header with nothing under it, as prompt does.
  if (value.empty() && !always) return;
  out += '\n';
  out += name;
  out += ":\n";
  if (!value.empty()) appendIndented(out, value);
}

}  // namespace

void writeSession(json::Builder& b, const session::Session& s) {
  // Every key is written even when empty, and the keys must match the required list in
  // sessionSchema.
  b.beginObject();
  b.key("commit_sha").string(s.CommitSHA);
  b.key("message").string(s.Message);
  b.key("prompt").string(s.Prompt);
  b.key("reasoning").string(s.Reasoning);
  b.key("test_output").string(s.TestOutput);
  b.key("feedback").string(s.Feedback);
  b.key("agent").string(s.Agent);
  b.key("author").string(s.Author);
  b.key("timestamp").string(timestampOf(s));
  b.key("diff_stat").string(s.DiffStat);
  b.endObject();
}

std::string_view sessionSchema() {
  return R"J({"type":"object","properties":{)J"
         R"J("commit_sha":{"type":"string","description":"the commit the session was recorded for"},)J"
         R"J("message":{"type":"string","description":"the commit's subject when recorded"},)J"
         R"J("prompt":{"type":"string","description":"what was asked for: the prompt or intent"},)J"
         R"J("reasoning":{"type":"string","description":"the agent's reasoning"},)J"
         R"J("test_output":{"type":"string"},)J"
         R"J("feedback":{"type":"string","description":"review notes"},)J"
         R"J("agent":{"type":"string","description":"who made the change (claude-code, codex, gemini-cli, human, ...)"},)J"
         R"J("author":{"type":"string"},)J"
         R"J("timestamp":{"type":"string","description":"when it was recorded (RFC 3339)"},)J"
         R"J("diff_stat":{"type":"string"}},)J"
         R"J("required":["commit_sha","message","prompt","reasoning","test_output","feedback","agent","author",)J"
         R"J("timestamp","diff_stat"]})J";
}

void appendSessions(std::string& out, std::span<const session::Session> sessions) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const session::Session& s = sessions[i];
    // A blank line separates sessions, and the numbered header appears only when there is more
    // than one.
    if (i) out += '\n';
    if (sessions.size() > 1) {
      out += "session " + std::to_string(i + 1) + " of " + std::to_string(sessions.size()) + "\n";
    }
    appendLine(out, "commit:    ", s.CommitSHA);
    appendLine(out, "author:    ", s.Author);
    // The timestamp and agent lines are left out when unset; diff_stat is not shown in this
    // layout.
    if (!s.Timestamp.isZero()) appendLine(out, "recorded:  ", s.Timestamp.formatShow());
    if (!s.Agent.empty()) appendLine(out, "agent:     ", s.Agent);
    appendLine(out, "message:   ", s.Message);
    appendSection(out, "prompt", s.Prompt, true);
    appendSection(out, "reasoning", s.Reasoning, false);
    appendSection(out, "test output", s.TestOutput, false);
    appendSection(out, "feedback", s.Feedback, false);
  }
}

Clip clip(std::string_view s, std::size_t max) {
  // Text within the bound is returned whole and not marked truncated.
  if (s.size() <= max) return {s, false};
  std::string_view head = s.substr(0, max);
  const std::size_t nl = head.rfind('\n');
  // The line feed is kept, so "ab\ncd\nef" at 7 keeps "ab\ncd\n".
  if (nl != std::string_view::npos) return {head.substr(0, nl + 1), true};
  // No whole line fits: back off to the start of the character cut in two.
  std::size_t end = max;
  // s[end] exists because max < s.size(). A byte 10xxxxxx continues a character, and a UTF-8
  // character has at most three of them, so at most three steps are taken. For a, a three-byte
  // character, b at max 2, s[2] continues the character, so end goes to 1.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++i) --end;
  return {s.substr(0, end), true};
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A control character other than line feed, tab and carriage return.
bool hidden(unsigned code) { return (code < 0x20 && code != '\n' && code != '\t' && code != '\r') || code == 0x7f; }

void appendVisible(std::string& out, unsigned code, bool inJson) {
  // In JSON the backslash itself must be escaped.
  out += inJson ? "\\\\" : "\\";
  if (code < 0x80) {
    out += 'x';
  } else {
    out += "u00";
  }
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

}  // namespace

std::string visibleControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (hidden(c)) {
      appendVisible(out, c, false);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      appendVisible(out, static_cast<unsigned char>(s[++i]), false);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string visibleControlsInJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c == '\\' && i + 1 < json.size()) {
      // An escape: \u00XX of a hidden character is rewritten, any other is
      // copied whole (a backslash never stands outside a string).
      if (json[i + 1] == 'u' && i + 5 < json.size() && json.substr(i + 2, 2) == "00") {
        const auto hex = [](char h) { return static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10); };
        const unsigned code = hex(json[i + 4]) * 16 + hex(json[i + 5]);
        if (hidden(code) || (code >= 0x80 && code <= 0x9f)) {
          appendVisible(out, code, true);
          i += 5;
          continue;
        }
      }
      if (json[i + 1] == 'b' || json[i + 1] == 'f') {
        appendVisible(out, json[i + 1] == 'b' ? 0x08 : 0x0c, true);
        ++i;
        continue;
      }
      out.push_back(json[i]);
      out.push_back(json[++i]);
    } else if (hidden(c)) {
      appendVisible(out, c, true);
    } else if (c == 0xc2 && i + 1 < json.size() && static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(json[i + 1]) <= 0x9f) {
      appendVisible(out, static_cast<unsigned char>(json[++i]), true);
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

}  // namespace vorl::mcp
