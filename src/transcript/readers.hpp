#pragma once
// The format readers behind Parse and the JSON helpers they share.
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
