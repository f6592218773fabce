// Gemini CLI chats, in either form Gemini CLI writes them: one JSON object
// {"sessionId", ..., "messages": [...]}, or a JSON Lines journal whose first
// line holds the session's metadata, followed by message records, metadata
// updates {"$set": {...}} and rewinds {"$rewindTo": "<message id>"}.
//
// The journal is replayed: a record whose message id was seen before
// replaces that message in its place, a "$set" with "messages" replaces them
// all, and a rewind drops the named message and everything after it. A
// prompt is a "user" message whose text ("displayContent" where present, as
// the user typed it, else "content") is not one Gemini CLI itself ignores:
// empty, a "/" command, a "?" help request, or injected session or hook
// context. Assistant text comes from "gemini" messages, reasoning from their
// "thoughts" (and from content parts marked as thought). A sub-agent's chat
// yields nothing but its session id.
#include <unordered_map>

#include "common/text.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

using json::Kind;
using json::RawMember;
using json::Value;

struct Message {
  std::string id;
  enum class Role : std::uint8_t { User, Gemini, Other } role = Role::Other;
  std::string prompt;
  std::string text;
  std::vector<std::string> thoughts;
};

struct State {
  Extract ex;
  std::vector<Message> messages;
  std::unordered_map<std::string, std::size_t> index;  // message id -> place
  bool subagent = false;
  bool prompted = false;  // some message met so far held a prompt
  std::vector<RawMember> line, msg, part;
  std::string key, word;
};

// The text of a content value: a string, or a list of parts whose "text"
// members are joined; parts marked "thought" go to thoughts (when given).
std::string content_text(Value v, State& st, std::vector<std::string>* thoughts) {
  if (v.kind == Kind::String) return json::decode_string(v);
  std::string out;
  if (v.kind != Kind::Array) return out;
  for (Value el : json::elements(v)) {
    if (el.kind == Kind::String) {
      json::append_string(out, el);
      continue;
    }
    if (el.kind != Kind::Object) continue;
    json::raw_members(el, st.part);
    Value text{Kind::Null, {}};
    bool thought = false;
    for (const RawMember& m : st.part) {
      std::string_view k = key_of(m, st.key);
      if (json::key_equals_fold(k, "text")) {
        text = m.value;
      } else if (json::key_equals_fold(k, "thought")) {
        thought = m.value.kind == Kind::Bool && m.value.as_bool();
      }
    }
    if (text.kind != Kind::String) continue;
    if (thought) {
      if (thoughts != nullptr) {
        std::string t = trimmed_string(text);
        if (!t.empty()) thoughts->push_back(std::move(t));
      }
      continue;
    }
    json::append_string(out, text);
  }
  return out;
}

// Input that Gemini CLI does not treat as conversation.
bool ignored(std::string_view t) {
  return t.empty() || t.starts_with('/') || t.starts_with('?') || t.starts_with("<session_context>") ||
         t.starts_with("<hook_context>");
}

// One entry of "thoughts": its subject and description, a line apart.
std::string thought_text(Value v, State& st) {
  if (v.kind == Kind::String) return trimmed_string(v);
  if (v.kind != Kind::Object) return {};
  json::raw_members(v, st.part);
  std::string subject, description;
  for (const RawMember& m : st.part) {
    std::string_view k = key_of(m, st.key);
    if (m.value.kind != Kind::String) continue;
    if (json::key_equals_fold(k, "subject")) {
      subject = trimmed_string(m.value);
    } else if (json::key_equals_fold(k, "description")) {
      description = trimmed_string(m.value);
    }
  }
  if (subject.empty()) return description;
  if (description.empty()) return subject;
  return subject + "\n" + description;
}

// Decodes a message record from its members; false when it is none.
bool decode_message(const std::vector<RawMember>& members, State& st, Message& out) {
  Value id{Kind::Null, {}}, type{Kind::Null, {}}, content{Kind::Null, {}}, display{Kind::Null, {}};
  Value thoughts{Kind::Null, {}};
  for (const RawMember& m : members) {
    std::string_view k = key_of(m, st.key);
    if (json::key_equals_fold(k, "id")) {
      id = m.value;
    } else if (json::key_equals_fold(k, "type")) {
      if (!take_string(m.value, type)) return false;
    } else if (json::key_equals_fold(k, "content")) {
      content = m.value;
    } else if (json::key_equals_fold(k, "displayContent")) {
      display = m.value;
    } else if (json::key_equals_fold(k, "thoughts")) {
      thoughts = m.value;
    }
  }
  if (type.kind != Kind::String) return false;
  if (id.kind == Kind::String) json::append_string(out.id, id);
  if (equals_decoded(type, "user", st.word)) {
    out.role = Message::Role::User;
    std::string t = content_text(display.kind != Kind::Null ? display : content, st, nullptr);
    trim_in_place(t);
    if (!ignored(t)) out.prompt = std::move(t);
  } else if (equals_decoded(type, "gemini", st.word)) {
    out.role = Message::Role::Gemini;
    std::vector<std::string> parts_thought;
    out.text = content_text(content, st, &parts_thought);
    trim_in_place(out.text);
    if (thoughts.kind == Kind::Array) {
      for (Value el : json::elements(thoughts)) {
        std::string t = thought_text(el, st);
        if (!t.empty()) out.thoughts.push_back(std::move(t));
      }
    }
    for (std::string& t : parts_thought) out.thoughts.push_back(std::move(t));
  }
  return true;
}

void reindex(State& st) {
  st.index.clear();
  for (std::size_t i = 0; i < st.messages.size(); ++i) {
    if (!st.messages[i].id.empty()) st.index[st.messages[i].id] = i;
  }
}

void upsert(State& st, Message m) {
  st.prompted = st.prompted || !m.prompt.empty();
  if (!m.id.empty()) {
    auto [it, fresh] = st.index.try_emplace(m.id, st.messages.size());
    if (!fresh) {
      st.messages[it->second] = std::move(m);
      return;
    }
  }
  st.messages.push_back(std::move(m));
}

void take_messages(Value list, State& st) {
  if (list.kind != Kind::Array) return;
  std::vector<RawMember> members;
  for (Value el : json::elements(list)) {
    if (el.kind != Kind::Object) continue;
    json::raw_members(el, members);
    Message m;
    if (decode_message(members, st, m)) upsert(st, std::move(m));
  }
}

// The metadata members of a record or a "$set": session id, kind, messages.
void metadata(const std::vector<RawMember>& members, State& st, bool replace_messages) {
  Value messages{Kind::Null, {}};
  for (const RawMember& m : members) {
    std::string_view k = key_of(m, st.key);
    if (json::key_equals_fold(k, "sessionId")) {
      if (st.ex.SessionID.empty() && m.value.kind == Kind::String) json::append_string(st.ex.SessionID, m.value);
    } else if (json::key_equals_fold(k, "kind")) {
      if (m.value.kind == Kind::String) st.subagent = equals_decoded(m.value, "subagent", st.word);
    } else if (json::key_equals_fold(k, "messages")) {
      messages = m.value;
    }
  }
  if (messages.kind != Kind::Array) return;
  if (replace_messages) {
    st.messages.clear();
    st.index.clear();
  }
  take_messages(messages, st);
}

void process_line(std::string_view raw_line, State& st) {
  std::string_view line = text::trim_space(raw_line);
  if (line.empty()) return;
  auto v = json::parse_members(line, st.line);
  if (!v || v->kind != Kind::Object) return;
  Value set{Kind::Null, {}}, rewind{Kind::Null, {}};
  bool has_type = false;
  for (const RawMember& m : st.line) {
    std::string_view k = key_of(m, st.key);
    if (k == "$set") {
      set = m.value;
    } else if (k == "$rewindTo") {
      rewind = m.value;
    } else if (json::key_equals_fold(k, "type")) {
      has_type = true;
    }
  }
  if (set.kind == Kind::Object) {
    json::raw_members(set, st.msg);
    metadata(st.msg, st, true);
    return;
  }
  if (rewind.kind == Kind::String) {
    std::string id = json::decode_string(rewind);
    auto it = st.index.find(id);
    if (it != st.index.end()) {
      st.messages.resize(it->second);
      reindex(st);
    }
    return;
  }
  if (!has_type) {
    metadata(st.line, st, false);
    return;
  }
  Message m;
  if (decode_message(st.line, st, m)) upsert(st, std::move(m));
}

Extract finish(State& st) {
  Extract ex;
  ex.Source = Format::Gemini;
  ex.SessionID = std::move(st.ex.SessionID);
  if (st.subagent) return ex;
  for (Message& m : st.messages) {
    if (m.role == Message::Role::User) {
      if (!m.prompt.empty()) ex.Prompts.push_back(std::move(m.prompt));
    } else if (m.role == Message::Role::Gemini) {
      if (!m.text.empty()) ex.Text.push_back(std::move(m.text));
      for (std::string& t : m.thoughts) ex.Thinking.push_back(std::move(t));
    }
  }
  return ex;
}

}  // namespace

Result<Extract> readGeminiJournal(LineReader& lines, FirstPrompt& first) {
  State st;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) break;
    process_line(**line, st);
    first.report(!st.subagent && st.prompted);
  }
  return finish(st);
}

Result<Extract> readGeminiDocument(std::string_view doc, FirstPrompt& first) {
  State st;
  auto v = json::parse_members(doc, st.line);
  if (!v || v->kind != Kind::Object) return fail(std::string(kUnknownFormat));
  bool has_messages = false;
  for (const RawMember& m : st.line) {
    if (json::key_equals_fold(key_of(m, st.key), "messages") && m.value.kind == Kind::Array) has_messages = true;
  }
  if (!has_messages) return fail(std::string(kUnknownFormat));
  metadata(st.line, st, true);
  first.report(!st.subagent && st.prompted);
  return finish(st);
}

}  // namespace vorl::transcript::detail
