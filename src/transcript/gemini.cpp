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

#include "common/ascii.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

struct Message {
  std::string id;
  enum class Role : std::uint8_t { User, Gemini, Other } role = Role::Other;
  std::string prompt;
  std::string text;
  std::vector<std::string> thoughts;
  std::string timestamp;
  std::string model;
};

struct State {
  Extract ex;
  std::string startTime, lastUpdated;
  std::vector<Message> messages;
  std::unordered_map<std::string, std::size_t> index;  // message id -> place
  bool subagent = false;
  std::vector<RawMember> line, msg, part;
  std::string key, word;
};

// The text of a content value: a string, or a list of parts whose "text"
// members are joined; parts marked "thought" go to thoughts (when given).
std::string contentText(Value v, State& st, std::vector<std::string>* thoughts) {
  if (v.kind == Kind::String) return json::decodeString(v);
  std::string out;
  if (v.kind != Kind::Array) return out;
  for (Value el : json::elements(v)) {
    if (el.kind == Kind::String) {
      json::appendString(out, el);
      continue;
    }
    if (el.kind != Kind::Object) continue;
    json::rawMembers(el, st.part);
    Value text{Kind::Null, {}};
    bool thought = false;
    for (const RawMember& m : st.part) {
      std::string_view k = keyOf(m, st.key);
      if (ascii::iequals(k, "text")) {
        text = m.value;
      } else if (ascii::iequals(k, "thought")) {
        thought = m.value.kind == Kind::Bool && m.value.asBool();
      }
    }
    if (text.kind != Kind::String) continue;
    if (thought) {
      if (thoughts != nullptr) {
        std::string t = trimmedString(text);
        if (!t.empty()) thoughts->push_back(std::move(t));
      }
      continue;
    }
    json::appendString(out, text);
  }
  return out;
}

// Input that Gemini CLI does not treat as conversation.
bool ignored(std::string_view t) {
  return t.empty() || t.starts_with('/') || t.starts_with('?') || t.starts_with("<session_context>") ||
         t.starts_with("<hook_context>");
}

// One entry of "thoughts": its subject and description, a line apart.
std::string thoughtText(Value v, State& st) {
  if (v.kind == Kind::String) return trimmedString(v);
  if (v.kind != Kind::Object) return {};
  json::rawMembers(v, st.part);
  std::string subject, description;
  for (const RawMember& m : st.part) {
    std::string_view k = keyOf(m, st.key);
    if (m.value.kind != Kind::String) continue;
    if (ascii::iequals(k, "subject")) {
      subject = trimmedString(m.value);
    } else if (ascii::iequals(k, "description")) {
      description = trimmedString(m.value);
    }
  }
  if (subject.empty()) return description;
  if (description.empty()) return subject;
  return subject + "\n" + description;
}

// Decodes a message record from its members; false when it is none.
bool decodeMessage(const std::vector<RawMember>& members, State& st, Message& out) {
  Value id{Kind::Null, {}}, type{Kind::Null, {}}, content{Kind::Null, {}}, display{Kind::Null, {}};
  Value thoughts{Kind::Null, {}};
  for (const RawMember& m : members) {
    std::string_view k = keyOf(m, st.key);
    if (ascii::iequals(k, "id")) {
      id = m.value;
    } else if (ascii::iequals(k, "type")) {
      if (!takeString(m.value, type)) return false;
    } else if (ascii::iequals(k, "content")) {
      content = m.value;
    } else if (ascii::iequals(k, "displayContent")) {
      display = m.value;
    } else if (ascii::iequals(k, "thoughts")) {
      thoughts = m.value;
    } else if (ascii::iequals(k, "timestamp")) {
      takeLast(out.timestamp, m.value);
    } else if (ascii::iequals(k, "model")) {
      takeLast(out.model, m.value);
    }
  }
  if (type.kind != Kind::String) return false;
  if (id.kind == Kind::String) json::appendString(out.id, id);
  if (equalsDecoded(type, "user", st.word)) {
    out.role = Message::Role::User;
    std::string t = contentText(display.kind != Kind::Null ? display : content, st, nullptr);
    trimInPlace(t);
    if (!ignored(t)) out.prompt = std::move(t);
  } else if (equalsDecoded(type, "gemini", st.word)) {
    out.role = Message::Role::Gemini;
    std::vector<std::string> partsThought;
    out.text = contentText(content, st, &partsThought);
    trimInPlace(out.text);
    if (thoughts.kind == Kind::Array) {
      for (Value el : json::elements(thoughts)) {
        std::string t = thoughtText(el, st);
        if (!t.empty()) out.thoughts.push_back(std::move(t));
      }
    }
    for (std::string& t : partsThought) out.thoughts.push_back(std::move(t));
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
  if (!m.id.empty()) {
    auto [it, fresh] = st.index.try_emplace(m.id, st.messages.size());
    if (!fresh) {
      st.messages[it->second] = std::move(m);
      return;
    }
  }
  st.messages.push_back(std::move(m));
}

void takeMessages(Value list, State& st) {
  if (list.kind != Kind::Array) return;
  std::vector<RawMember> members;
  for (Value el : json::elements(list)) {
    if (el.kind != Kind::Object) continue;
    json::rawMembers(el, members);
    Message m;
    if (decodeMessage(members, st, m)) upsert(st, std::move(m));
  }
}

// The metadata members of a record or a "$set": session id, kind, messages.
void metadata(const std::vector<RawMember>& members, State& st, bool replaceMessages) {
  Value messages{Kind::Null, {}};
  for (const RawMember& m : members) {
    std::string_view k = keyOf(m, st.key);
    if (ascii::iequals(k, "sessionId")) {
      if (st.ex.SessionID.empty() && m.value.kind == Kind::String) json::appendString(st.ex.SessionID, m.value);
    } else if (ascii::iequals(k, "kind")) {
      if (m.value.kind == Kind::String) st.subagent = equalsDecoded(m.value, "subagent", st.word);
    } else if (ascii::iequals(k, "messages")) {
      messages = m.value;
    } else if (ascii::iequals(k, "startTime")) {
      takeLast(st.startTime, m.value);
    } else if (ascii::iequals(k, "lastUpdated")) {
      takeLast(st.lastUpdated, m.value);
    }
  }
  if (messages.kind != Kind::Array) return;
  if (replaceMessages) {
    st.messages.clear();
    st.index.clear();
  }
  takeMessages(messages, st);
}

// One record of the journal, its members in st.line.
void processRecord(State& st) {
  Value set{Kind::Null, {}}, rewind{Kind::Null, {}};
  bool hasType = false;
  for (const RawMember& m : st.line) {
    std::string_view k = keyOf(m, st.key);
    if (k == "$set") {
      set = m.value;
    } else if (k == "$rewindTo") {
      rewind = m.value;
    } else if (ascii::iequals(k, "type")) {
      hasType = true;
    }
  }
  if (set.kind == Kind::Object) {
    json::rawMembers(set, st.msg);
    metadata(st.msg, st, true);
    return;
  }
  if (rewind.kind == Kind::String) {
    std::string id = json::decodeString(rewind);
    auto it = st.index.find(id);
    if (it != st.index.end()) {
      st.messages.resize(it->second);
      reindex(st);
    }
    return;
  }
  if (!hasType) {
    metadata(st.line, st, false);
    return;
  }
  Message m;
  if (decodeMessage(st.line, st, m)) upsert(st, std::move(m));
}

// The single-object form, read piece by piece: one value at a time is
// validated, with its members listed in the same pass, and then given up, so
// that memory holds the value being read rather than the whole document.
class DocumentReader {
 public:
  static constexpr int kEnd = -1;

  explicit DocumentReader(LineReader& lines) : lines_(lines) {}

  // The next byte after white space (consumed), or kEnd at the end of input.
  Result<int> peek() {
    for (;;) {
      std::string_view t = lines_.unread();
      std::size_t i = 0;
      while (i < t.size() && json::isWs(t[i])) ++i;
      lines_.consume(i);
      if (i < t.size()) return static_cast<unsigned char>(t[i]);
      auto more = lines_.readMore();
      if (!more) return fail(more.error());
      if (!*more) return kEnd;
    }
  }

  // Consumes the byte peek() returned.
  void skip() { lines_.consume(1); }

  // The next value, whole and valid, with its members in `members` when it
  // is an object; valid until done(). Fails with kUnknownFormat on a value
  // that is not JSON.
  Result<json::Value> value(std::vector<RawMember>& members) {
    for (;;) {
      std::string_view t = lines_.unread();
      bool truncated = false;
      auto v = json::parseLeading(t, members, used_, truncated);
      // A value that ends where the bytes read so far end (a number) may go
      // on in the bytes still to come.
      if (v && (used_ < t.size() || lines_.atEnd())) return v;
      if (!v && (!truncated || lines_.atEnd())) return fail(std::string(kUnknownFormat));
      auto more = lines_.readMore();
      if (!more) return fail(more.error());
    }
  }

  // Gives up the value value() returned.
  void done() { lines_.consume(used_); }

 private:
  LineReader& lines_;
  std::size_t used_ = 0;
};

Extract finish(State& st) {
  Extract ex;
  ex.Source = Format::Gemini;
  ex.SessionID = std::move(st.ex.SessionID);
  if (st.subagent) return ex;
  // The first and last messages' times, else the chat's own.
  Times times;
  times.see(st.messages.empty() || st.messages.front().timestamp.empty() ? st.startTime
                                                                         : st.messages.front().timestamp);
  times.see(st.messages.empty() || st.messages.back().timestamp.empty() ? st.lastUpdated
                                                                        : st.messages.back().timestamp);
  times.finish(ex);
  for (Message& m : st.messages) {
    if (m.role == Message::Role::Gemini && !m.model.empty()) ex.Model = m.model;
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

Result<Extract> readGeminiJournal(LineReader& lines) {
  State st;
  auto read = readRecords(lines, st.line, [&st](Value) { processRecord(st); });
  if (!read) return fail(read.error());
  return finish(st);
}

Result<Extract> readGeminiDocument(LineReader& lines) {
  DocumentReader doc(lines);
  State st;
  const auto unknown = [] { return fail(std::string(kUnknownFormat)); };
  bool hasMessages = false;  // some "messages" member is an array
  std::vector<RawMember> one(1);

  // Just past an opening bracket: true when an entry follows, false (and the
  // closing bracket consumed) when `close` does.
  const auto opened = [&doc](char close) -> Result<bool> {
    auto n = doc.peek();
    if (!n) return fail(n.error());
    if (*n != close) return true;
    doc.skip();
    return false;
  };
  // After an entry: true when a comma (consumed) and another entry follow,
  // false (and the closing bracket consumed) at `close`.
  const auto another = [&doc, &unknown](char close) -> Result<bool> {
    auto n = doc.peek();
    if (!n) return fail(n.error());
    if (*n != close && *n != ',') return unknown();
    doc.skip();
    return *n == ',';
  };

  auto c = doc.peek();
  if (!c) return fail(c.error());
  if (*c != '{') return unknown();
  doc.skip();
  auto more = opened('}');
  if (!more) return fail(more.error());
  while (*more) {
    auto key = doc.value(st.line);
    if (!key) return fail(key.error());
    if (key->kind != Kind::String) return unknown();
    const std::string_view body = key->raw.substr(1, key->raw.size() - 2);
    one[0] = RawMember{body, body.find('\\') != std::string_view::npos, Value{}};
    const bool messages = ascii::iequals(keyOf(one[0], st.key), "messages");
    std::string keyText(keyOf(one[0], st.key));  // the buffer may move below
    doc.done();
    if (c = doc.peek(); !c) return fail(c.error());
    if (*c != ':') return unknown();
    doc.skip();

    if (messages) {
      // A later "messages" member replaces what an earlier one held.
      st.messages.clear();
      st.index.clear();
      if (c = doc.peek(); !c) return fail(c.error());
      if (*c == '[') {
        hasMessages = true;
        doc.skip();
        auto elements = opened(']');
        if (!elements) return fail(elements.error());
        while (*elements) {
          auto el = doc.value(st.msg);
          if (!el) return fail(el.error());
          if (el->kind == Kind::Object) {
            Message m;
            if (decodeMessage(st.msg, st, m)) upsert(st, std::move(m));
          }
          doc.done();
          if (elements = another(']'); !elements) return fail(elements.error());
        }
      } else {
        auto v = doc.value(st.msg);
        if (!v) return fail(v.error());
        doc.done();
      }
    } else {
      auto v = doc.value(st.msg);
      if (!v) return fail(v.error());
      one[0] = RawMember{keyText, false, *v};  // the key is decoded already
      metadata(one, st, false);
      doc.done();
    }

    if (more = another('}'); !more) return fail(more.error());
  }
  if (c = doc.peek(); !c) return fail(c.error());
  if (*c != DocumentReader::kEnd || !hasMessages) return unknown();
  return finish(st);
}

}  // namespace vorl::transcript::detail
