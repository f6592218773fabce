#pragma once
// The texts of a session that a search looks in, and their names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "session/session.hpp"

namespace vorl::search {

// The texts of a session that a search can look in, in the order results
// list them, and the text a note holds beside its sessions (Text), which
// belongs to no session.
enum class Field : std::uint8_t { Prompt, Reasoning, TestOutput, Feedback, Message, Agent, Text };

inline constexpr std::size_t kFieldCount = 7;

// The field's name on the command line, in query strings and in JSON output:
// its key in the stored note ("test_output").
std::string_view fieldKey(Field f);

// The field's name in the text output ("test output").
std::string_view fieldLabel(Field f);

// The field's text in a session (empty for Text).
const std::string& fieldText(const session::Session& s, Field f);

// A set of fields.
class FieldSet {
 public:
  // Every field.
  static FieldSet all();

  // The fields named in a comma-separated list of keys ("prompt,test_output").
  // Fails for an empty list or an unknown name, naming the known ones.
  static Result<FieldSet> parse(std::string_view list);

  bool has(Field f) const { return bits_ & (1U << static_cast<unsigned>(f)); }
  void add(Field f) { bits_ |= 1U << static_cast<unsigned>(f); }
  bool operator==(const FieldSet&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

}  // namespace vorl::search
