#pragma once
// Writing JSON: strings in the stored note's form, and whole values built
// member by member.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorl::json {

// Appends s to out as a double-quoted JSON string: `"` and `\` escaped with a
// backslash; \b \f \n \r \t for those controls and \u00xx for the other bytes
// below 0x20; <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 as
// \u2028 and \u2029; each byte that is not part of valid UTF-8 as \ufffd;
// everything else copied unchanged.
void appendQuoted(std::string& out, std::string_view s);

// Builds one JSON value in a string, inserting the commas and colons:
//   Builder b;
//   b.beginObject().key("n").integer(3).key("tags").beginArray().string("x").endArray().endObject();
//   b.text() == R"({"n":3,"tags":["x"]})"
// Strings are written by appendQuoted, so any bytes give valid JSON and valid
// UTF-8. Calls must nest properly (a key before each member value, every
// begin closed); the builder does not check.
class Builder {
 public:
  Builder& beginObject() { return open('{'); }
  Builder& endObject() { return close('}'); }
  Builder& beginArray() { return open('['); }
  Builder& endArray() { return close(']'); }
  Builder& key(std::string_view name);
  Builder& string(std::string_view s);
  Builder& integer(std::int64_t n);
  Builder& boolean(bool b);
  Builder& null();
  // A value given as JSON text, copied as it is; it must be one valid value.
  Builder& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  Builder& open(char c);
  Builder& close(char c);
  void separate();

  std::string out_;
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> hasMember_;
  bool afterKey_ = false;
};

}  // namespace vorl::json
