#pragma once
// JSON reader shared by the note decoder, the hook input and the transcript
// reader.
//
// Strings are decoded leniently: escapes are undone, and each byte that is not
// valid UTF-8 and each lone surrogate escape (\ud83d without its partner)
// becomes U+FFFD instead of failing. Coding agents write lone surrogates where
// a string was cut inside an emoji, and a reader that rejects them would lose
// the user's text. The packaged JSON libraries (nlohmann-json, simdjson,
// RapidJSON, Boost.JSON) all reject such input, hence this reader. Values can
// also be kept as their raw bytes and decoded later, so that a large value that
// turns out not to be needed is only validated, never copied.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON value as it stands in its input: its kind and its exact bytes
// (without surrounding white space). Values handed out by this reader are
// always well-formed.
struct Value {
  Kind kind = Kind::Null;
  std::string_view raw;

  bool isNull() const { return kind == Kind::Null; }
  // For a Bool value: true or false.
  bool asBool() const { return !raw.empty() && raw[0] == 't'; }
};

// Space, tab, line feed and carriage return: JSON's white space.
constexpr bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks that `text` holds exactly one JSON value, with optional white space
// (space, tab, line feed, carriage return) before and after it, and returns
// that value. Fails with a description of the first fault, such as
// "invalid character 'x' looking for beginning of value" or
// "unexpected end of JSON input".
Result<Value> parse(std::string_view text);

struct Member {
  std::string key;  // decoded
  Value value;
};

// The members of an object value, in input order (duplicates kept).
// `object` must be an Object value handed out by this reader.
std::vector<Member> members(Value object);

// The elements of an array value, in order. `array` must be an Array value
// handed out by this reader.
std::vector<Value> elements(Value array);

// Appends the decoded text of a String value to `out`.
void appendString(std::string& out, Value str);
std::string decodeString(Value str);

// Appends the start of the decoded text of a String value: at least `limit`
// bytes of it (all of it when it is shorter), reading no more than a few
// times `limit` of its input however long the string is.
void appendStringStart(std::string& out, Value str, std::size_t limit);

// A Number value written as an integer (no fraction, no exponent) that fits a
// 64-bit signed integer. Fails otherwise.
Result<std::int64_t> toInt64(Value number);

// --- Fast paths for readers of many records (transcript lines, hook input).

// A member of an object as it stands in the input: the key's bytes between
// its quotes (escapes not undone; keyEscaped tells whether it holds any) and
// the value.
struct RawMember {
  std::string_view key;
  bool keyEscaped = false;
  Value value;
};

// parse() that, in the same single pass, also lists the members of the value
// when it is an object (out is cleared first; left empty for other kinds and
// on failure).
Result<Value> parseMembers(std::string_view text, std::vector<RawMember>& out);

// parseMembers for the value that `text` starts with (after white space),
// which may be followed by anything: for reading a large document piece by
// piece. On success `used` is the length of the text up to the end of the
// value. On failure `truncated` tells whether the text ended inside the
// value (so that more text could complete it) rather than at a fault.
Result<Value> parseLeading(std::string_view text, std::vector<RawMember>& out, std::size_t& used, bool& truncated);

// The members of a valid object value as RawMembers (out is cleared first).
void rawMembers(Value object, std::vector<RawMember>& out);

// Replaces out with the decoded key of m.
void decodeKey(std::string& out, const RawMember& m);

// Name of a kind for messages: "null", "bool", "number", "string", "array",
// "object".
std::string_view kindName(Kind k);

}  // namespace vorl::json
