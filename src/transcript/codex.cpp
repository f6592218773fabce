// Codex CLI rollouts: JSON Lines of {"timestamp", "type", "payload"}
// records (older rollouts hold the bare payloads, after a header line with
// the session's "id" and "instructions").
//
// Codex writes each typed prompt twice: as a user message among the model's
// input items and as a "user_message" event. The events are the prompts;
// only a rollout without any falls back to the user messages, leaving out
// the context Codex injects as user messages (AGENTS.md, the environment,
// skills, shell commands, ...), which it marks with fixed opening and
// closing tags. Assistant text comes from assistant messages, reasoning from
// the readable reasoning summaries (the encrypted reasoning is opaque). A
// sub-agent's rollout yields nothing but its session id, like a Claude Code
// side chain.
#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

// Opening and closing markers of the context fragments Codex sends as user
// messages.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kContextual = {{
    {"# AGENTS.md instructions for ", "</INSTRUCTIONS>"},
    {"<environment_context>", "</environment_context>"},
    {"<skill>", "</skill>"},
    {"<user_shell_command>", "</user_shell_command>"},
    {"<turn_aborted>", "</turn_aborted>"},
    {"<user_instructions>", "</user_instructions>"},
    {"<context_update>", "</context_update>"},
    {"<subagent_notification>", "</subagent_notification>"},
    {"<subagents>", "</subagents>"},
    {"<collaboration_mode>", "</collaboration_mode>"},
    {"<tool_context>", "</tool_context>"},
    {"<reasoning_context>", "</reasoning_context>"},
    {"<pinned_notes>", "</pinned_notes>"},
}};

bool contextual(std::string_view text) {
  std::string_view t = text::trimSpace(text);
  for (auto [open, close] : kContextual) {
    if (startsWithFold(t, open) && endsWithFold(t, close)) return true;
  }
  return false;
}

struct State {
  Extract ex;
  Times times;
  std::vector<std::string> events;    // "user_message" events
  std::vector<std::string> messages;  // user messages that are not context, until an event
  bool subagent = false;
  std::vector<RawMember> line, payload, item;
  std::string key, word;
};

// The members of a record that the reader looks at.
struct Fields {
  Value type{Kind::Null, {}}, role{Kind::Null, {}}, text{Kind::Null, {}}, message{Kind::Null, {}};
  Value content{Kind::Null, {}}, summary{Kind::Null, {}}, id{Kind::Null, {}}, source{Kind::Null, {}};
  Value payload{Kind::Null, {}}, instructions{Kind::Null, {}};
  Value timestamp{Kind::Null, {}}, cwd{Kind::Null, {}}, model{Kind::Null, {}};
};

// Fills f from the members of an object; false when "type" or "role" is not
// a string.
bool fillFields(const std::vector<RawMember>& members, std::string& key, Fields& f) {
  for (const RawMember& m : members) {
    std::string_view k = keyOf(m, key);
    if (ascii::iequals(k, "type")) {
      if (!takeString(m.value, f.type)) return false;
    } else if (ascii::iequals(k, "role")) {
      if (!takeString(m.value, f.role)) return false;
    } else if (ascii::iequals(k, "text")) {
      f.text = m.value;
    } else if (ascii::iequals(k, "message")) {
      f.message = m.value;
    } else if (ascii::iequals(k, "content")) {
      f.content = m.value;
    } else if (ascii::iequals(k, "summary")) {
      f.summary = m.value;
    } else if (ascii::iequals(k, "id")) {
      f.id = m.value;
    } else if (ascii::iequals(k, "source")) {
      f.source = m.value;
    } else if (ascii::iequals(k, "payload")) {
      f.payload = m.value;
    } else if (ascii::iequals(k, "instructions")) {
      f.instructions = m.value;
    } else if (ascii::iequals(k, "timestamp")) {
      f.timestamp = m.value;
    } else if (ascii::iequals(k, "cwd")) {
      f.cwd = m.value;
    } else if (ascii::iequals(k, "model")) {
      f.model = m.value;
    }
  }
  return true;
}

bool fields(Value obj, std::vector<RawMember>& members, std::string& key, Fields& f) {
  if (obj.kind != Kind::Object) return false;
  json::rawMembers(obj, members);
  return fillFields(members, key, f);
}

// The "text" members of the objects in an array, decoded, each trimmed and
// non-empty; only elements whose "type" is one of `types`.
std::vector<std::string> texts(Value array, std::initializer_list<std::string_view> types, State& st) {
  std::vector<std::string> out;
  if (array.kind != Kind::Array) return out;
  for (Value el : json::elements(array)) {
    Fields f;
    if (!fields(el, st.item, st.key, f) || f.text.kind != Kind::String) continue;
    bool wanted = false;
    for (std::string_view t : types) wanted = wanted || equalsDecoded(f.type, t, st.word);
    if (!wanted) continue;
    std::string t = trimmedString(f.text);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void takeSessionId(Extract& ex, const Value& id) {
  if (ex.SessionID.empty() && id.kind == Kind::String) json::appendString(ex.SessionID, id);
}

// A model input or output item: a message or a reasoning item.
void responseItem(Value item, State& st) {
  Fields f;
  if (!fields(item, st.payload, st.key, f)) return;
  if (equalsDecoded(f.type, "message", st.word)) {
    if (equalsDecoded(f.role, "user", st.word)) {
      if (!st.events.empty()) return;  // the events give the prompts
      // Joined from its text parts; a message with any context part is context.
      std::string joined;
      if (f.content.kind != Kind::Array) return;
      for (Value el : json::elements(f.content)) {
        Fields part;
        if (!fields(el, st.item, st.key, part) || part.text.kind != Kind::String) continue;
        if (!equalsDecoded(part.type, "input_text", st.word)) continue;
        std::string t = json::decodeString(part.text);
        if (contextual(t)) return;
        appendParagraph(joined, text::trimSpace(t));
      }
      trimInPlace(joined);
      if (!joined.empty()) st.messages.push_back(std::move(joined));
    } else if (equalsDecoded(f.role, "assistant", st.word)) {
      for (std::string& t : texts(f.content, {"output_text"}, st)) st.ex.Text.push_back(std::move(t));
    }
  } else if (equalsDecoded(f.type, "reasoning", st.word)) {
    for (std::string& t : texts(f.summary, {"summary_text"}, st)) st.ex.Thinking.push_back(std::move(t));
  }
}

// One record, its members in st.line.
void processRecord(Value v, State& st) {
  Fields f;
  if (!fillFields(st.line, st.key, f)) return;
  st.times.see(f.timestamp);

  if (f.payload.kind == Kind::Object) {
    if (equalsDecoded(f.type, "session_meta", st.word)) {
      Fields meta;
      if (!fields(f.payload, st.payload, st.key, meta)) return;
      takeSessionId(st.ex, meta.id);
      takeFirst(st.ex.Cwd, meta.cwd);
      if (meta.source.kind == Kind::Object) {
        json::rawMembers(meta.source, st.item);
        for (const RawMember& m : st.item) {
          if (ascii::iequals(keyOf(m, st.key), "subagent")) st.subagent = true;
        }
      }
    } else if (equalsDecoded(f.type, "event_msg", st.word)) {
      Fields ev;
      if (!fields(f.payload, st.payload, st.key, ev)) return;
      if (equalsDecoded(ev.type, "user_message", st.word) && ev.message.kind == Kind::String) {
        std::string t = trimmedString(ev.message);
        if (t.empty()) return;
        st.events.push_back(std::move(t));
        st.messages = {};  // the fallback is no longer needed
      }
    } else if (equalsDecoded(f.type, "response_item", st.word)) {
      responseItem(f.payload, st);
    } else if (equalsDecoded(f.type, "turn_context", st.word)) {
      Fields ctx;
      if (!fields(f.payload, st.payload, st.key, ctx)) return;
      takeLast(st.ex.Model, ctx.model);
      takeFirst(st.ex.Cwd, ctx.cwd);
    }
    return;
  }
  // Older rollouts: a header line, then bare items.
  if (f.type.kind == Kind::Null && f.instructions.kind != Kind::Null) {
    takeSessionId(st.ex, f.id);
    return;
  }
  responseItem(v, st);
}

}  // namespace

Result<Extract> readCodex(LineReader& lines) {
  State st;
  st.ex.Source = Format::Codex;
  auto read = readRecords(lines, st.line, [&st](Value v) { processRecord(v, st); });
  if (!read) return fail(read.error());
  st.times.finish(st.ex);
  if (st.subagent) {
    Extract only;
    only.Source = Format::Codex;
    only.SessionID = std::move(st.ex.SessionID);
    return only;
  }
  st.ex.Prompts = std::move(st.events.empty() ? st.messages : st.events);
  return std::move(st.ex);
}

}  // namespace vorl::transcript::detail
