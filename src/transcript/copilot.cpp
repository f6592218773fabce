// GitHub Copilot CLI session state: JSON Lines of events
// {"type", "data", "id", "timestamp", "parentId"}, the first one
// "session.start". A resumed session appends to the same file, so one file
// holds every turn of the session.
//
// A prompt is the "content" of a "user.message" event: the text as the user
// typed it ("transformedContent" is what the model got, with the date and
// reminders wrapped around it). User messages that the CLI writes itself
// carry a "source" (skills, other agents) or continue an autopilot run; those
// of sub-agents carry an "agentId" on the event. Assistant text comes from
// "assistant.message", reasoning from its "reasoningText" and from
// "assistant.reasoning" events.
#include "common/ascii.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

struct State {
  Extract ex;
  Times times;
  std::vector<RawMember> line, data, inner;
  std::string key, word;
};

struct Event {
  Value type{Kind::Null, {}}, data{Kind::Null, {}}, timestamp{Kind::Null, {}};
  bool subagent = false;
};

// The members of `data` that the reader looks at.
struct Data {
  Value content{Kind::Null, {}}, reasoning{Kind::Null, {}}, model{Kind::Null, {}}, newModel{Kind::Null, {}};
  Value currentModel{Kind::Null, {}}, selectedModel{Kind::Null, {}}, sessionId{Kind::Null, {}};
  Value context{Kind::Null, {}}, source{Kind::Null, {}};
  bool autopilot = false;
};

void readData(Value v, State& st, Data& d) {
  if (v.kind != Kind::Object) return;
  json::rawMembers(v, st.data);
  for (const RawMember& m : st.data) {
    std::string_view k = keyOf(m, st.key);
    if (k == "content") {
      d.content = m.value;
    } else if (k == "reasoningText") {
      d.reasoning = m.value;
    } else if (k == "model") {
      d.model = m.value;
    } else if (k == "newModel") {
      d.newModel = m.value;
    } else if (k == "currentModel") {
      d.currentModel = m.value;
    } else if (k == "selectedModel") {
      d.selectedModel = m.value;
    } else if (k == "sessionId") {
      d.sessionId = m.value;
    } else if (k == "context") {
      d.context = m.value;
    } else if (k == "source") {
      d.source = m.value;
    } else if (k == "isAutopilotContinuation") {
      d.autopilot = m.value.kind == Kind::Bool && m.value.asBool();
    }
  }
}

void pushTrimmed(std::vector<std::string>& to, const Value& v) {
  if (v.kind != Kind::String) return;
  std::string t = trimmedString(v);
  // The same reasoning may come both inside the message and as its own event.
  if (!t.empty() && (to.empty() || to.back() != t)) to.push_back(std::move(t));
}

void processRecord(State& st) {
  Event ev;
  for (const RawMember& m : st.line) {
    std::string_view k = keyOf(m, st.key);
    if (k == "type") {
      if (!takeString(m.value, ev.type)) return;
    } else if (k == "data") {
      ev.data = m.value;
    } else if (k == "timestamp") {
      ev.timestamp = m.value;
    } else if (k == "agentId") {
      ev.subagent = m.value.kind == Kind::String;
    }
  }
  if (ev.type.kind != Kind::String) return;
  st.times.see(ev.timestamp);
  if (ev.subagent) return;
  Data d;
  readData(ev.data, st, d);
  Extract& ex = st.ex;
  if (equalsDecoded(ev.type, "user.message", st.word)) {
    if (d.autopilot || (d.source.kind == Kind::String && d.source.raw.size() > 2)) return;
    if (d.content.kind != Kind::String) return;
    std::string t = trimmedString(d.content);
    if (!t.empty()) ex.Prompts.push_back(std::move(t));
  } else if (equalsDecoded(ev.type, "assistant.message", st.word)) {
    pushTrimmed(ex.Text, d.content);
    pushTrimmed(ex.Thinking, d.reasoning);
    takeLast(ex.Model, d.model);
  } else if (equalsDecoded(ev.type, "assistant.reasoning", st.word)) {
    pushTrimmed(ex.Thinking, d.content);
  } else if (equalsDecoded(ev.type, "session.start", st.word) || equalsDecoded(ev.type, "session.resume", st.word)) {
    takeFirst(ex.SessionID, d.sessionId);
    takeLast(ex.Model, d.selectedModel);
    if (d.context.kind == Kind::Object) {
      json::rawMembers(d.context, st.inner);
      for (const RawMember& m : st.inner) {
        if (keyOf(m, st.key) == "cwd") takeFirst(ex.Cwd, m.value);
      }
    }
  } else if (equalsDecoded(ev.type, "session.model_change", st.word)) {
    takeLast(ex.Model, d.newModel);
  } else if (equalsDecoded(ev.type, "session.shutdown", st.word)) {
    takeLast(ex.Model, d.currentModel);
  }
}

}  // namespace

Result<Extract> readCopilot(LineReader& lines) {
  State st;
  st.ex.Source = Format::Copilot;
  auto read = readRecords(lines, st.line, [&st](Value) { processRecord(st); });
  if (!read) return fail(read.error());
  st.times.finish(st.ex);
  return std::move(st.ex);
}

}  // namespace vorl::transcript::detail
