#pragma once
// What the server serves: tools, each with its arguments declared once (the
// declaration gives both the JSON Schema that tools/list shows and the check
// of a call's arguments) and a function that answers a call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.hpp"

namespace vorl::mcp {

enum class ParamType : std::uint8_t { String, Integer, Boolean, StringList };

// One argument of a tool.
struct Param {
  std::string name;
  ParamType type = ParamType::String;
  std::string description;
  bool required = false;
  // The values a String may take, or each item of a StringList; empty: any.
  std::vector<std::string> choices;
  // The bounds of an Integer, both included.
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();

  static Param string(std::string name, std::string description, std::vector<std::string> choices = {}) {
    return make(std::move(name), ParamType::String, std::move(description), std::move(choices));
  }
  static Param integer(std::string name, std::string description, std::int64_t min, std::int64_t max) {
    Param p = make(std::move(name), ParamType::Integer, std::move(description), {});
    p.min = min;
    p.max = max;
    return p;
  }
  static Param boolean(std::string name, std::string description) {
    return make(std::move(name), ParamType::Boolean, std::move(description), {});
  }
  static Param list(std::string name, std::string description, std::vector<std::string> choices = {}) {
    return make(std::move(name), ParamType::StringList, std::move(description), std::move(choices));
  }
  Param&& needed() && {
    required = true;
    return std::move(*this);
  }

 private:
  static Param make(std::string name, ParamType type, std::string description, std::vector<std::string> choices) {
    Param p;
    p.name = std::move(name);
    p.type = type;
    p.description = std::move(description);
    p.choices = std::move(choices);
    return p;
  }
};

// A call's arguments once checked against the tool's declaration: each
// accessor answers nullopt (or nullptr) for an argument the call left out.
class Args {
 public:
  using Value = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;

  const std::string* string(std::string_view name) const { return get<std::string>(name); }
  std::optional<std::int64_t> integer(std::string_view name) const {
    const auto* v = get<std::int64_t>(name);
    return v ? std::optional(*v) : std::nullopt;
  }
  std::optional<bool> boolean(std::string_view name) const {
    const auto* v = get<bool>(name);
    return v ? std::optional(*v) : std::nullopt;
  }
  const std::vector<std::string>* list(std::string_view name) const { return get<std::vector<std::string>>(name); }

  void set(std::string name, Value v) { values_.insert_or_assign(std::move(name), std::move(v)); }

 private:
  template <class T>
  const T* get(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  std::map<std::string, Value, std::less<>> values_;
};

// Arguments that do not fit the declaration: the argument at fault ("" when
// the arguments as a whole are wrong) and a sentence that names it.
struct ArgumentError {
  std::string field;
  std::string message;
};

// Checks a call's "arguments" member (absent or null counts as no arguments) against
// the declaration: an object, every required argument present, each of its
// declared type, within its choices and bounds, and no other member. An
// argument given as null counts as left out; an integer may be written as a
// whole number in any JSON form (5, 5.0, 5e0).
std::expected<Args, ArgumentError> readArguments(std::span<const Param> params, std::optional<json::Value> arguments);

// The JSON Schema of the declaration: an object with one property per
// argument, its required ones, and no others.
std::string inputSchema(std::span<const Param> params);

// What a running call may consult: the flag raised when the client cancels
// it, the server stops, or its deadline passes (git work started for it must
// stop then), and the deadline itself.
struct CallContext {
  const std::atomic<bool>& cancelled;
  std::chrono::steady_clock::time_point deadline;
};

// A tool's answer: the structured result (a JSON object, as the tool's output
// schema describes it) and its rendering as text for clients that read only
// text.
struct ToolOutput {
  std::string structured;
  std::string text;
};

// A call that failed: the message the client is shown. With `field` set, the
// arguments were at fault (answered as an argument error naming it).
struct ToolError {
  std::string message;
  std::string field;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  std::vector<Param> params;
  std::string outputSchema;  // JSON text
  std::function<std::expected<ToolOutput, ToolError>(const Args&, const CallContext&)> call;
};

}  // namespace vorl::mcp
