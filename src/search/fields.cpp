/*
 * Maps each Field to its key, its display label and a pointer to its Session member through one
 * table indexed by the enum value. It builds FieldSets either from all fields or from a
 * comma-separated list of keys.
 */
#include "search/fields.hpp"

#include <array>

namespace vorl::search {

namespace {

struct FieldInfo {
  std::string_view key;
  std::string_view label;
  std::string session::Session::*text;
};

// Entries must stay in enum order, since info indexes this table by the enum's value. Text has no
// member.
constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = {{
    {"prompt", "prompt", &session::Session::Prompt},
    {"reasoning", "reasoning", &session::Session::Reasoning},
    {"test_output", "test output", &session::Session::TestOutput},
    {"feedback", "feedback", &session::Session::Feedback},
    {"message", "message", &session::Session::Message},
    {"agent", "agent", &session::Session::Agent},
    {"text", "note text", nullptr},
}};

const FieldInfo& info(Field f) { return kFieldInfo[static_cast<std::size_t>(f)]; }

}  // namespace

std::string_view fieldKey(Field f) { return info(f).key; }
std::string_view fieldLabel(Field f) { return info(f).label; }
const std::string& fieldText(const session::Session& s, Field f) {
  // kNone is static so that the reference returned for Text stays valid after the call.
  static const std::string kNone;
  const auto member = info(f).text;
  return member == nullptr ? kNone : s.*member;
}

FieldSet FieldSet::all() {
  FieldSet s;
  for (std::size_t i = 0; i < kFieldCount; ++i) s.add(static_cast<Field>(i));
  return s;
}

Result<FieldSet> FieldSet::parse(std::string_view list) {
  FieldSet s;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    bool known = false;
    // Only keys match, not labels: "test_output" works and "test output" does not. A repeated name
    // sets the same bit again.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kFieldInfo[i].key == name) {
        s.add(static_cast<Field>(i));
        known = true;
      }
    }
    if (!known) {
      // An empty list, or a leading, trailing or doubled comma, gives an empty name and is
      // reported as such.
      std::string msg = name.empty() ? std::string("empty field name") : "unknown field \"" + std::string(name) + "\"";
      msg += " (fields: prompt, reasoning, test_output, feedback, message, agent, text)";
      return fail(std::move(msg));
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return s;
}

}  // namespace vorl::search
