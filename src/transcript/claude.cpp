// Claude Code transcripts.
//
// Recent Claude Code marks each user line with "promptSource"; in a file
// where any line carries it, a prompt is a "user" line whose source is
// "typed" or "queued" and whose content is a string. Older versions mark
// nothing, so in a file without a single source a prompt is recognised by
// what it is not: a side-chain line, a meta line (slash-command expansions,
// caveats), the compaction summary, tool results, or one of the texts Claude
// Code writes on the user's behalf (command echoes and their output, shell
// output, interrupt markers, task notifications). In both cases a prompt
// typed while the agent was busy may be written as a "queued_command"
// attachment instead; those count too, in file order.
//
// Slash-command echoes ("<command-name>/review</command-name>...") are not
// prompts: they record that a command ran, most commands are session
// housekeeping (/clear, /compact, /model), and what a custom command asks
// for is its expansion, a text written in advance rather than typed for this
// session. The same goes for "!" shell-mode commands ("<bash-input>"): they
// are commands the user ran, not something asked of the agent.
#include <array>
#include <optional>

#include "common/ascii.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript::detail {

namespace {

// Scratch space reused from line to line, so that the steady state
// allocates only for the strings that are kept.
struct Scratch {
  std::vector<RawMember> line;
  std::vector<RawMember> msg;
  std::vector<RawMember> block;
  std::string key;
  std::string word;
};

// The content of a message value (an object with "role" and "content", or
// null); a null content when the message or its content is absent. nullopt
// when the message is not well-formed.
std::optional<Value> messageContent(Value msg, Scratch& s) {
  Value content{Kind::Null, {}};
  if (msg.raw.empty() || msg.kind == Kind::Null) return content;
  if (msg.kind != Kind::Object) return std::nullopt;
  json::rawMembers(msg, s.msg);
  Value role{Kind::Null, {}};
  for (const RawMember& m : s.msg) {
    std::string_view k = keyOf(m, s.key);
    if (ascii::iequals(k, "role")) {
      if (!takeString(m.value, role)) return std::nullopt;
    } else if (ascii::iequals(k, "content")) {
      content = m.value;
    }
  }
  return content;
}

// The prompt of a user message in the newer log form, which names where the
// prompt came from: its string content, trimmed; "" for anything else.
std::string newUserText(Value msg, Scratch& s) {
  auto content = messageContent(msg, s);
  if (!content || content->kind != Kind::String) return {};
  return trimmedString(*content);
}

// The "type" and "text" members of a content block, and its "thinking"
// member when asked for; false when one of them is there but not a string.
bool blockTypeAndText(Value block, Scratch& s, Value& type, Value& text, Value* thinking = nullptr) {
  json::rawMembers(block, s.block);
  for (const RawMember& m : s.block) {
    std::string_view k = keyOf(m, s.key);
    if (ascii::iequals(k, "type")) {
      if (!takeString(m.value, type)) return false;
    } else if (ascii::iequals(k, "text")) {
      if (!takeString(m.value, text)) return false;
    } else if (thinking != nullptr && ascii::iequals(k, "thinking")) {
      if (!takeString(m.value, *thinking)) return false;
    }
  }
  return true;
}

// Appends the blocks of an assistant message to out; leaves out unchanged and
// returns false when the content is not a well-formed array of blocks.
bool appendAssistantBlocks(Value msg, Scratch& s, AssistantBlocks& out) {
  auto content = messageContent(msg, s);
  if (!content) return false;
  if (content->kind != Kind::Array) return content->kind == Kind::Null;
  AssistantBlocks got;
  for (Value el : json::elements(*content)) {
    if (el.kind == Kind::Null) continue;
    if (el.kind != Kind::Object) return false;
    Value type{Kind::Null, {}}, text{Kind::Null, {}}, thinking{Kind::Null, {}};
    if (!blockTypeAndText(el, s, type, text, &thinking)) return false;
    Value* chosen = nullptr;
    std::vector<std::string>* list = nullptr;
    if (equalsDecoded(type, "text", s.word)) {
      chosen = &text;
      list = &got.text;
    } else if (equalsDecoded(type, "thinking", s.word)) {
      chosen = &thinking;
      list = &got.thinking;
    }
    if (chosen == nullptr || chosen->kind != Kind::String) continue;
    std::string t = trimmedString(*chosen);
    if (!t.empty()) list->push_back(std::move(t));
  }
  for (std::string& t : got.text) out.text.push_back(std::move(t));
  for (std::string& t : got.thinking) out.thinking.push_back(std::move(t));
  return true;
}

// --- Prompts of transcripts without prompt sources.

// Removes every span from `open` to the end of the matching `close` tag (to
// the end of the text when it is not closed).
void removeSpans(std::string& s, std::string_view open, std::string_view close) {
  for (std::size_t at = s.find(open); at != std::string::npos; at = s.find(open, at)) {
    std::size_t end = s.find(close, at + open.size());
    s.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
  }
}

// Removes every tag that starts with `open` up to its '>', keeping what the
// tags enclose.
void removeTags(std::string& s, std::string_view open) {
  for (std::size_t at = s.find(open); at != std::string::npos; at = s.find(open, at)) {
    std::size_t gt = s.find('>', at + open.size());
    if (gt == std::string::npos) break;
    s.erase(at, gt + 1 - at);
  }
}

// Texts Claude Code writes as user lines on the user's behalf.
constexpr std::array<std::string_view, 15> kInjected = {
    "<command-name>",
    "<command-message>",
    "<command-args>",
    "<command-contents>",
    "<local-command-",
    "<bash-input>",
    "<bash-stdout>",
    "<bash-stderr>",
    "<task-notification>",
    "<user-memory-input>",
    "<teammate-message",
    "Another Claude session sent a message:",
    "Caveat: The messages below were generated by the user while running local commands.",
    "[Request interrupted by user",
    "This session is being continued from a previous conversation",
};

// The typed text of an old-style prompt, or "" when the text is empty or one
// of the injected forms.
std::string cleanPrompt(std::string s) {
  if (s.find('<') != std::string::npos) {
    removeSpans(s, "<system-reminder>", "</system-reminder>");
    removeSpans(s, "<ide_opened_file>", "</ide_opened_file>");
    removeSpans(s, "<ide_selection>", "</ide_selection>");
    removeSpans(s, "<post-tool-use-hook>", "</post-tool-use-hook>");
    removeSpans(s, "<ide_diagnostics>", "</ide_diagnostics>");
    removeTags(s, "<pasted_content");
    removeTags(s, "</pasted_content");
  }
  trimInPlace(s);
  for (std::string_view p : kInjected) {
    if (s.starts_with(p)) return {};
  }
  return s;
}

// The text of an old-style user message: string content, or an array of
// text (and image) blocks joined by a blank line. "" for anything else, tool
// results in particular.
std::string oldUserText(Value msg, Scratch& s) {
  auto content = messageContent(msg, s);
  if (!content) return {};
  if (content->kind == Kind::String) return cleanPrompt(json::decodeString(*content));
  if (content->kind != Kind::Array) return {};
  std::string out;
  for (Value el : json::elements(*content)) {
    if (el.kind != Kind::Object) return {};
    Value type{Kind::Null, {}}, text{Kind::Null, {}};
    if (!blockTypeAndText(el, s, type, text)) return {};
    if (equalsDecoded(type, "image", s.word)) continue;
    if (!equalsDecoded(type, "text", s.word) || text.kind != Kind::String) return {};
    appendParagraph(out, json::decodeString(text));
  }
  return cleanPrompt(std::move(out));
}

// The prompt of a "queued_command" attachment typed by the user, or "".
std::string queuedPrompt(Value attachment, Scratch& s) {
  if (attachment.kind != Kind::Object) return {};
  json::rawMembers(attachment, s.msg);
  Value type{Kind::Null, {}}, mode{Kind::Null, {}}, prompt{Kind::Null, {}};
  for (const RawMember& m : s.msg) {
    std::string_view k = keyOf(m, s.key);
    if (ascii::iequals(k, "type")) {
      if (!takeString(m.value, type)) return {};
    } else if (ascii::iequals(k, "commandMode")) {
      if (!takeString(m.value, mode)) return {};
    } else if (ascii::iequals(k, "prompt")) {
      prompt = m.value;
    }
  }
  if (!equalsDecoded(type, "queued_command", s.word) || !equalsDecoded(mode, "prompt", s.word)) return {};
  if (prompt.kind == Kind::String) return trimmedString(prompt);
  // A prompt with pasted images is a list of content blocks.
  if (prompt.kind != Kind::Array) return {};
  std::string out;
  for (Value el : json::elements(prompt)) {
    if (el.kind != Kind::Object) continue;
    Value bt{Kind::Null, {}}, text{Kind::Null, {}};
    if (!blockTypeAndText(el, s, bt, text)) return {};
    if (equalsDecoded(bt, "text", s.word) && text.kind == Kind::String) {
      appendParagraph(out, json::decodeString(text));
    }
  }
  trimInPlace(out);
  return out;
}

struct State {
  Extract ex;
  Scratch s;
  Times times;
  bool marked = false;                 // some line carries a prompt source
  std::vector<std::string> unmarked;   // prompts by the rule for older files
};

bool takeBool(const Value& v, bool& field) {
  if (v.kind == Kind::Bool) {
    field = v.asBool();
    return true;
  }
  return v.kind == Kind::Null;
}

// One record, its members in st.s.line.
void processRecord(State& st) {
  Scratch& s = st.s;
  Extract& ex = st.ex;
  Value type{Kind::Null, {}}, source{Kind::Null, {}}, sid{Kind::Null, {}}, msg{Kind::Null, {}};
  Value attachment{Kind::Null, {}};
  bool sidechain = false, meta = false, summary = false;
  for (const RawMember& m : s.line) {
    std::string_view k = keyOf(m, s.key);
    if (ascii::iequals(k, "type")) {
      if (!takeString(m.value, type)) return;
    } else if (ascii::iequals(k, "promptSource")) {
      if (!takeString(m.value, source)) return;
    } else if (ascii::iequals(k, "sessionId")) {
      if (!takeString(m.value, sid)) return;
    } else if (ascii::iequals(k, "isSidechain")) {
      if (!takeBool(m.value, sidechain)) return;
    } else if (ascii::iequals(k, "message")) {
      msg = m.value;
    } else if (ascii::iequals(k, "isMeta")) {
      if (!takeBool(m.value, meta)) meta = true;
    } else if (ascii::iequals(k, "isCompactSummary")) {
      if (!takeBool(m.value, summary)) summary = true;
    } else if (ascii::iequals(k, "attachment")) {
      attachment = m.value;
    } else if (ascii::iequals(k, "timestamp")) {
      st.times.see(m.value);
    } else if (ascii::iequals(k, "cwd")) {
      takeFirst(ex.Cwd, m.value);
    }
  }

  if (ex.SessionID.empty() && sid.kind == Kind::String) json::appendString(ex.SessionID, sid);
  if (source.kind == Kind::String && !st.marked) {
    st.marked = true;
    st.unmarked.clear();
    st.unmarked.shrink_to_fit();
  }
  if (sidechain) return;

  if (equalsDecoded(type, "user", s.word)) {
    if (source.kind == Kind::String) {
      s.word.clear();
      json::appendString(s.word, source);
      if (!typedSources.contains(s.word)) return;
      std::string p = newUserText(msg, s);
      if (!p.empty()) ex.Prompts.push_back(std::move(p));
      return;
    }
    if (st.marked || meta || summary) return;
    std::string p = oldUserText(msg, s);
    if (!p.empty()) st.unmarked.push_back(std::move(p));
  } else if (equalsDecoded(type, "assistant", s.word)) {
    AssistantBlocks b;
    if (!appendAssistantBlocks(msg, s, b)) return;
    // Claude Code's own messages (an error, an interruption) name the model
    // "<synthetic>".
    for (const RawMember& m : s.msg) {
      if (ascii::iequals(keyOf(m, s.key), "model") && !equalsDecoded(m.value, "<synthetic>", s.word)) {
        takeLast(ex.Model, m.value);
      }
    }
    for (std::string& t : b.text) ex.Text.push_back(std::move(t));
    for (std::string& t : b.thinking) ex.Thinking.push_back(std::move(t));
  } else if (equalsDecoded(type, "attachment", s.word)) {
    std::string p = queuedPrompt(attachment, s);
    if (p.empty()) return;
    // Kept in both lists: which one counts is known only at the end.
    if (!st.marked) st.unmarked.push_back(p);
    ex.Prompts.push_back(std::move(p));
  }
}

}  // namespace

Result<Extract> readClaude(LineReader& lines) {
  State st;
  st.ex.Source = Format::ClaudeCode;
  auto read = readRecords(lines, st.s.line, [&st](Value) { processRecord(st); });
  if (!read) return fail(read.error());
  if (!st.marked) st.ex.Prompts = std::move(st.unmarked);
  st.times.finish(st.ex);
  return std::move(st.ex);
}

}  // namespace vorl::transcript::detail

namespace vorl::transcript {

std::string userText(std::string_view rawMsg) {
  auto v = json::parse(rawMsg);
  if (!v) return {};
  detail::Scratch s;
  return detail::newUserText(*v, s);
}

AssistantBlocks assistantBlocks(std::string_view rawMsg) {
  AssistantBlocks out;
  auto v = json::parse(rawMsg);
  if (!v) return out;
  detail::Scratch s;
  detail::appendAssistantBlocks(*v, s, out);
  return out;
}

}  // namespace vorl::transcript
