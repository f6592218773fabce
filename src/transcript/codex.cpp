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

using json::Kind;
using json::RawMember;
using json::Value;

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
  std::string_view t = text::trim_space(text);
  for (auto [open, close] : kContextual) {
    if (starts_with_fold(t, open) && ends_with_fold(t, close)) return true;
  }
  return false;
}

struct State {
  Extract ex;
  std::vector<std::string> events;    // "user_message" events
  std::vector<std::string> messages;  // user messages that are not context
  bool subagent = false;
  std::vector<RawMember> line, payload, item;
  std::string key, word;
};

// The members of a record that the reader looks at.
struct Fields {
  Value type{Kind::Null, {}}, role{Kind::Null, {}}, text{Kind::Null, {}}, message{Kind::Null, {}};
  Value content{Kind::Null, {}}, summary{Kind::Null, {}}, id{Kind::Null, {}}, source{Kind::Null, {}};
  Value payload{Kind::Null, {}}, instructions{Kind::Null, {}};
};

// Fills f from the members of an object; false when "type" or "role" is not
// a string.
bool fill_fields(const std::vector<RawMember>& members, std::string& key, Fields& f) {
  for (const RawMember& m : members) {
    std::string_view k = key_of(m, key);
    if (ascii::iequals(k, "type")) {
      if (!take_string(m.value, f.type)) return false;
    } else if (ascii::iequals(k, "role")) {
      if (!take_string(m.value, f.role)) return false;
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
    }
  }
  return true;
}

bool fields(Value obj, std::vector<RawMember>& members, std::string& key, Fields& f) {
  if (obj.kind != Kind::Object) return false;
  json::raw_members(obj, members);
  return fill_fields(members, key, f);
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
    for (std::string_view t : types) wanted = wanted || equals_decoded(f.type, t, st.word);
    if (!wanted) continue;
    std::string t = trimmed_string(f.text);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void take_session_id(Extract& ex, const Value& id) {
  if (ex.SessionID.empty() && id.kind == Kind::String) json::append_string(ex.SessionID, id);
}

// A model input or output item: a message or a reasoning item.
void response_item(Value item, State& st) {
  Fields f;
  if (!fields(item, st.payload, st.key, f)) return;
  if (equals_decoded(f.type, "message", st.word)) {
    if (equals_decoded(f.role, "user", st.word)) {
      // Joined from its text parts; a message with any context part is context.
      std::string joined;
      if (f.content.kind != Kind::Array) return;
      for (Value el : json::elements(f.content)) {
        Fields part;
        if (!fields(el, st.item, st.key, part) || part.text.kind != Kind::String) continue;
        if (!equals_decoded(part.type, "input_text", st.word)) continue;
        std::string t = json::decode_string(part.text);
        if (contextual(t)) return;
        append_paragraph(joined, text::trim_space(t));
      }
      trim_in_place(joined);
      if (!joined.empty()) st.messages.push_back(std::move(joined));
    } else if (equals_decoded(f.role, "assistant", st.word)) {
      for (std::string& t : texts(f.content, {"output_text"}, st)) st.ex.Text.push_back(std::move(t));
    }
  } else if (equals_decoded(f.type, "reasoning", st.word)) {
    for (std::string& t : texts(f.summary, {"summary_text"}, st)) st.ex.Thinking.push_back(std::move(t));
  }
}

void process_line(std::string_view raw_line, State& st) {
  std::string_view line = text::trim_space(raw_line);
  if (line.empty()) return;
  auto v = json::parse_members(line, st.line);
  if (!v || v->kind != Kind::Object) return;
  Fields f;
  if (!fill_fields(st.line, st.key, f)) return;

  if (f.payload.kind == Kind::Object) {
    if (equals_decoded(f.type, "session_meta", st.word)) {
      Fields meta;
      if (!fields(f.payload, st.payload, st.key, meta)) return;
      take_session_id(st.ex, meta.id);
      if (meta.source.kind == Kind::Object) {
        json::raw_members(meta.source, st.item);
        for (const RawMember& m : st.item) {
          if (ascii::iequals(key_of(m, st.key), "subagent")) st.subagent = true;
        }
      }
    } else if (equals_decoded(f.type, "event_msg", st.word)) {
      Fields ev;
      if (!fields(f.payload, st.payload, st.key, ev)) return;
      if (equals_decoded(ev.type, "user_message", st.word) && ev.message.kind == Kind::String) {
        std::string t = trimmed_string(ev.message);
        if (!t.empty()) st.events.push_back(std::move(t));
      }
    } else if (equals_decoded(f.type, "response_item", st.word)) {
      response_item(f.payload, st);
    }
    return;
  }
  // Older rollouts: a header line, then bare items.
  if (f.type.kind == Kind::Null && f.instructions.kind != Kind::Null) {
    take_session_id(st.ex, f.id);
    return;
  }
  response_item(*v, st);
}

}  // namespace

Result<Extract> readCodex(LineReader& lines, FirstPrompt& first) {
  State st;
  st.ex.Source = Format::Codex;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) break;
    process_line(**line, st);
    first.report(!st.subagent && (!st.events.empty() || !st.messages.empty()));
  }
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
