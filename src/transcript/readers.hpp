#pragma once
// The format readers behind Parse and the JSON helpers they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "json/reader.hpp"
#include "transcript/lines.hpp"
#include "transcript/transcript.hpp"

namespace vorl::transcript::detail {

using json::Kind;
using json::RawMember;
using json::Value;

// Reads the log line by line to its end. Each line that holds a JSON object
// (white space around it allowed) goes to `record` as that object, with its
// members in `members`; other lines are passed over.
template <class Record>
Status readRecords(LineReader& lines, std::vector<json::RawMember>& members, Record record) {
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    if (!*line) return {};
    const std::string_view t = text::trimSpace(**line);
    if (!t.empty()) {
      auto v = json::parseMembers(t, members);
      if (v && v->kind == json::Kind::Object) record(*v);
    }
  }
}

Result<Extract> readClaude(LineReader& lines);
Result<Extract> readCodex(LineReader& lines);
Result<Extract> readGeminiJournal(LineReader& lines);
Result<Extract> readGeminiDocument(LineReader& lines);
Result<Extract> readCopilot(LineReader& lines);
Result<Extract> readCursor(LineReader& lines);
Result<Extract> readAider(LineReader& lines, std::string_view session);

// OpenCode's records: each message's JSON object with its parts' objects,
// in order, then the finish, which sets the times.
struct OpenCodeState {
  Extract ex;
  std::int64_t first = -1, last = -1;  // milliseconds since the epoch
};
void openCodeMessage(OpenCodeState& st, std::string_view message, const std::vector<std::string>& parts);
void openCodeFinish(OpenCodeState& st);
// The storage folder of an OpenCode file tree that `path` is (or holds, or
// a session file of which it is: then `choice` gets that session); nullopt
// when it is none.
std::optional<std::string> openCodeStorage(const std::string& path, Choice& choice);
Result<Extract> readOpenCodeTree(const std::string& storage, const Choice& choice);

// A Cursor <timestamp> ("Tuesday, Jul 21, 2026, 1:11 PM (UTC+3)") and an
// Aider heading's local time ("2025-07-15 11:38:37") in RFC 3339; "" when
// the text is not in that form.
std::string cursorTime(std::string_view s);
std::string aiderTime(std::string_view s);

// The first and last timestamps of a log's records, kept as text and read
// as RFC 3339 once at the end, since reading one looks up the local zone.
struct Times {
  std::string first, last;
  // A String value; other kinds are passed over.
  void see(const json::Value& v);
  void see(std::string_view s);
  // Sets ex.Started and ex.Ended from those that read as RFC 3339.
  void finish(Extract& ex) const;
};

// Decodes a String value into field when field is still empty.
void takeFirst(std::string& field, const json::Value& v);
// Decodes a non-empty String value into field, replacing what it held.
void takeLast(std::string& field, const json::Value& v);

// Trims a decoded string in place.
void trimInPlace(std::string& s);

// The key of m, decoded only when it holds an escape.
std::string_view keyOf(const json::RawMember& m, std::string& buf);

// A string field: a string value is taken, null leaves the field as it was,
// any other kind makes the record fail.
inline bool takeString(const json::Value& v, json::Value& field) {
  if (v.kind == json::Kind::String) {
    field = v;
    return true;
  }
  return v.kind == json::Kind::Null;
}

// True when str is a String value whose decoded text is word.
bool equalsDecoded(const json::Value& str, std::string_view word, std::string& buf);

// The decoded, trimmed text of a String value ("" for other kinds).
std::string trimmedString(const json::Value& str);

// True when s starts with prefix, ASCII letters compared without case.
bool startsWithFold(std::string_view s, std::string_view prefix);
bool endsWithFold(std::string_view s, std::string_view suffix);

// Appends s to out, with "\n\n" before it when out is not empty.
void appendParagraph(std::string& out, std::string_view s);

}  // namespace vorl::transcript::detail
