#pragma once
// The JSON object that a coding agent hands a hook on standard input.
// "transcript_path" names the log (Copilot CLI writes "transcriptPath");
// "session_id" and "cwd" are read too, so that a value of the wrong kind in
// any of these is reported. Where an agent gives no log path (Copilot CLI's
// session events, Cursor when it has none), the session's id finds the log:
// "sessionId" (Copilot CLI) or "conversation_id" (Cursor). Cursor also
// names the working folder ("workspace_roots", the first is taken) and the
// model ("model"), which its transcripts lack; these are taken when they
// are strings and otherwise ignored, like every other key.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.hpp"
#include "common/error.hpp"
#include "json/reader.hpp"

namespace vorl::cli {

struct hookInput {
  std::string TranscriptPath;
  bool TranscriptPathKey = false;  // the key is there, null or "" included
  std::string SessionID;
  std::string CWD;
  std::string ConversationID;  // Cursor's
  std::string Model;
};

// "a number", "an array" and so on, for messages.
inline std::string kindWithArticle(json::Kind k) {
  std::string_view name = json::kindName(k);
  return (name[0] == 'a' || name[0] == 'o' ? "an " : "a ") + std::string(name);
}

// Decodes one JSON value (white space around it allowed): an object whose
// three keys, where present, hold strings or null, or the literal null (which
// gives an empty record). Keys match exactly or without regard to ASCII
// letter case; a later duplicate wins, and null leaves a field as it was.
// The error is the JSON reader's description of the fault.
inline Result<hookInput> decodeHookInput(std::string_view data) {
  std::vector<json::RawMember> members;
  auto v = json::parseMembers(data, members);
  if (!v) return fail(v.error());
  hookInput h;
  if (v->kind == json::Kind::Null) return h;
  if (v->kind != json::Kind::Object) {
    return fail("expected an object, got " + kindWithArticle(v->kind));
  }
  std::string key;
  for (const json::RawMember& m : members) {
    std::string_view k = m.key;
    if (m.keyEscaped) {
      json::decodeKey(key, m);
      k = key;
    }
    if (k == "conversation_id" || k == "model") {
      if (m.value.kind == json::Kind::String) {
        std::string& to = k == "model" ? h.Model : h.ConversationID;
        to.clear();
        json::appendString(to, m.value);
      }
      continue;
    }
    if (k == "workspace_roots") {
      if (m.value.kind != json::Kind::Array) continue;
      for (json::Value root : json::elements(m.value)) {
        if (root.kind != json::Kind::String || !h.CWD.empty()) continue;
        json::appendString(h.CWD, root);
      }
      continue;
    }
    std::string* field = nullptr;
    std::string_view name;
    for (auto [n, f] :
         {std::pair{std::string_view("transcript_path"), &h.TranscriptPath},
          std::pair{std::string_view("transcriptPath"), &h.TranscriptPath},
          std::pair{std::string_view("session_id"), &h.SessionID},
          std::pair{std::string_view("sessionId"), &h.SessionID}, std::pair{std::string_view("cwd"), &h.CWD}}) {
      if (ascii::iequals(k, n)) {
        name = n;
        field = f;
        break;
      }
    }
    if (field == &h.TranscriptPath) h.TranscriptPathKey = true;
    if (field == nullptr || m.value.kind == json::Kind::Null) continue;
    if (m.value.kind != json::Kind::String) {
      return fail("\"" + std::string(name) + "\" must be a string, got " + kindWithArticle(m.value.kind));
    }
    field->clear();
    json::appendString(*field, m.value);
  }
  return h;
}

// Reads standard input to its end and returns the hook's input, with the
// log's path exactly as decoded; TranscriptPath is empty when the hook says
// there is no log: Codex CLI passes null for a session it keeps no rollout
// of, Gemini CLI "" when chat recording is off. Errors: a read error; "no
// --transcript given and no hook JSON on stdin" for input that is empty or
// white space; "stdin is not valid hook JSON: <reader's error>"; "hook JSON
// has no transcript_path" when the key is absent and there is no session id
// either (the caller says the same when no log of that id is found).
Result<hookInput> hookFromStdin(std::istream& in);

}  // namespace vorl::cli
