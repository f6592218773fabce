#include "mcp/render.hpp"

#include "common/text.hpp"

namespace vorl::mcp {

namespace {

std::string timestampOf(const session::Session& s) {
  if (s.Timestamp.isZero()) return {};
  auto ts = s.Timestamp.formatRfc3339();
  return ts ? *ts : std::string();
}

void appendIndented(std::string& out, std::string_view s) {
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
  if (value.empty() && !always) return;
  out += '\n';
  out += name;
  out += ":\n";
  if (!value.empty()) appendIndented(out, value);
}

}  // namespace

void writeSession(json::Builder& b, const session::Session& s) {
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
    if (i) out += '\n';
    if (sessions.size() > 1) {
      out += "session " + std::to_string(i + 1) + " of " + std::to_string(sessions.size()) + "\n";
    }
    appendLine(out, "commit:    ", s.CommitSHA);
    appendLine(out, "author:    ", s.Author);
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
  if (s.size() <= max) return {s, false};
  std::string_view head = s.substr(0, max);
  const std::size_t nl = head.rfind('\n');
  if (nl != std::string_view::npos) return {head.substr(0, nl + 1), true};
  // No whole line fits: back off to the start of the character cut in two.
  std::size_t end = max;
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80; ++i) --end;
  return {s.substr(0, end), true};
}

std::string truncationMarker(std::size_t kept, std::size_t total) {
  return "[... truncated: the first " + std::to_string(kept) + " of " + std::to_string(total) + " bytes are shown]";
}

}  // namespace vorl::mcp
