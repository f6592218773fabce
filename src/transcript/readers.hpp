#pragma once
// The format readers behind Parse and the JSON helpers they share.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "json/reader.hpp"
#include "transcript/lines.hpp"
#include "transcript/transcript.hpp"

namespace vorl::transcript::detail {

Result<Extract> readClaude(LineReader& lines);
Result<Extract> readCodex(LineReader& lines);
Result<Extract> readGeminiJournal(LineReader& lines);
Result<Extract> readGeminiDocument(std::string_view doc);

// Trims a decoded string in place.
void trim_in_place(std::string& s);

// The key of m, decoded only when it holds an escape.
std::string_view key_of(const json::RawMember& m, std::string& buf);

// A string field: a string value is taken, null leaves the field as it was,
// any other kind makes the record fail.
inline bool take_string(const json::Value& v, json::Value& field) {
  if (v.kind == json::Kind::String) {
    field = v;
    return true;
  }
  return v.kind == json::Kind::Null;
}

// True when str is a String value whose decoded text is word.
bool equals_decoded(const json::Value& str, std::string_view word, std::string& buf);

// The decoded, trimmed text of a String value ("" for other kinds).
std::string trimmed_string(const json::Value& str);

// True when s starts with prefix, ASCII letters compared without case.
bool starts_with_fold(std::string_view s, std::string_view prefix);
bool ends_with_fold(std::string_view s, std::string_view suffix);

// Appends s to out, with "\n\n" before it when out is not empty.
void append_paragraph(std::string& out, std::string_view s);

}  // namespace vorl::transcript::detail
