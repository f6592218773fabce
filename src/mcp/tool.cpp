/*
 * Checks a tool call's JSON arguments against its Param declarations, and writes those
 * declarations as a JSON Schema. readArguments walks the object's members and matches each to a
 * Param by name. It rejects unknown and repeated names, takes null as left out, and hands every
 * other value to readOne, which checks type, choices and bounds and yields an Args::Value.
 * Required arguments are checked only after every member has been read. inputSchema writes the
 * same declarations as a schema object, so the schema and the check describe the same arguments.
 */
#include "mcp/tool.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/writer.hpp"

namespace vorl::mcp {

namespace {

std::string inQuotes(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

// Every argument error names its argument both in field and, quoted, in the sentence, e.g.
// argument "limit" is given twice.
ArgumentError wrong(const Param& p, std::string_view what) {
  return ArgumentError{p.name, "argument " + inQuotes(p.name) + " " + std::string(what)};
}

// Joins the choices with ", " for messages, e.g. "none, stat, full".
std::string choiceList(const std::vector<std::string>& choices) {
  std::string out;
  for (const std::string& c : choices) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

// A JSON number that is a whole number, however written: clients that hold
// every number as a float send 5 as 5.0 (or 5e0). Read from its digits and
// exponent exactly, with no rounding: 5.0000000000000001 is not whole.
std::optional<std::int64_t> wholeNumber(std::string_view raw) {
  std::size_t i = 0;
  const bool negative = i < raw.size() && raw[i] == '-';
  if (negative) ++i;
  std::string digits;
  std::int64_t scale = 0;  // the value is digits * 10^scale
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') digits += raw[i++];
  if (i < raw.size() && raw[i] == '.') {
    for (++i; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
      digits += raw[i];
      --scale;
    }
  }
  if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    const bool down = i < raw.size() && raw[i] == '-';
    if (i < raw.size() && (raw[i] == '-' || raw[i] == '+')) ++i;
    std::int64_t exponent = 0;
    const std::size_t start = i;
    for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
      // The exponent is clamped at 1000000 so that a huge one cannot overflow. Any value it then
      // gives is far outside 19 digits and is rejected, e.g. 1e-999999999.
      exponent = std::min<std::int64_t>(exponent * 10 + (raw[i] - '0'), 1000000);
    }
    if (i == start) return std::nullopt;
    scale += down ? -exponent : exponent;
  }
  // Trailing characters, or no digits at all (a bare "-"), are not a number.
  if (i != raw.size() || digits.empty()) return std::nullopt;
  // Leading zeros are dropped. All zeros, as in -0.0e0, leave nothing and give 0, so a negative
  // zero reads as 0.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;
  // Trailing zeros go while the scale is negative: 500e-2 is "500" at scale -2, which becomes "5"
  // at scale 0. A non-zero digit left at a negative scale is a fraction, as in 2.5 or
  // 5.0000000000000001.
  while (scale < 0 && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  // More than 19 digits cannot fit an int64. Nineteen still fit a uint64 and are checked against
  // int64's bounds below: 9.3e18 has 19 digits but exceeds 2^63-1.
  if (scale < 0 || static_cast<std::int64_t>(digits.size()) + scale > 19) return std::nullopt;
  digits.append(static_cast<std::size_t>(scale), '0');
  std::uint64_t v = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // A negative value may reach 2^63, the magnitude of int64's minimum; 0 - v in unsigned
  // arithmetic then converts to it.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (v > limit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// An empty choice list allows any value.
bool allowed(const Param& p, std::string_view v) {
  return p.choices.empty() || std::find(p.choices.begin(), p.choices.end(), v) != p.choices.end();
}

std::expected<Args::Value, ArgumentError> readOne(const Param& p, json::Value v) {
  switch (p.type) {
    case ParamType::String: {
      if (v.kind != json::Kind::String) return std::unexpected(wrong(p, "must be a string"));
      std::string s = json::decodeString(v);
      if (!allowed(p, s)) return std::unexpected(wrong(p, "must be one of: " + choiceList(p.choices)));
      return s;
    }
    case ParamType::Integer: {
      // The same range sentence answers a non-number (such as the string "5"), a fraction and an
      // out-of-range value.
      const std::string range = "must be an integer from " + std::to_string(p.min) + " to " + std::to_string(p.max);
      if (v.kind != json::Kind::Number) return std::unexpected(wrong(p, range));
      auto n = wholeNumber(v.raw);
      if (!n || *n < p.min || *n > p.max) return std::unexpected(wrong(p, range));
      return *n;
    }
    case ParamType::Boolean:
      if (v.kind != json::Kind::Bool) return std::unexpected(wrong(p, "must be true or false"));
      return v.asBool();
    case ParamType::StringList: {
      if (v.kind != json::Kind::Array) return std::unexpected(wrong(p, "must be an array of strings"));
      std::vector<std::string> items;
      for (const json::Value& e : json::elements(v)) {
        if (e.kind != json::Kind::String) return std::unexpected(wrong(p, "must be an array of strings"));
        std::string s = json::decodeString(e);
        if (!allowed(p, s)) return std::unexpected(wrong(p, "may hold only: " + choiceList(p.choices)));
        items.push_back(std::move(s));
      }
      return items;
    }
  }
  // Reached only if type holds a value outside the four enumerators.
  return std::unexpected(wrong(p, "has an unknown type"));
}

// Used both for a string argument and for the items of a list argument; an enum is written only
// when choices restrict them.
void writeType(json::Builder& b, std::string_view type, const std::vector<std::string>& choices) {
  b.key("type").string(type);
  if (choices.empty()) return;
  b.key("enum").beginArray();
  for (const std::string& c : choices) b.string(c);
  b.endArray();
}

}  // namespace

std::expected<Args, ArgumentError> readArguments(std::span<const Param> params, std::optional<json::Value> arguments) {
  Args args;
  // seen catches a name given twice even when one of them was null ("limit":null, then "limit":5).
  // present counts only non-null values, for the required check.
  std::vector<bool> seen(params.size(), false), present(params.size(), false);
  // Absent or null arguments skip straight to the required check, so a required argument then
  // fails with "is required".
  if (arguments && !arguments->isNull()) {
    if (arguments->kind != json::Kind::Object) {
      return std::unexpected(ArgumentError{"arguments", "\"arguments\" must be an object"});
    }
    for (const json::Member& m : json::members(*arguments)) {
      const auto it = std::find_if(params.begin(), params.end(), [&](const Param& p) { return p.name == m.key; });
      // An unknown name is reported with field set to that name.
      if (it == params.end()) {
        return std::unexpected(ArgumentError{m.key, "unknown argument " + inQuotes(m.key)});
      }
      const std::size_t i = static_cast<std::size_t>(it - params.begin());
      if (seen[i]) return std::unexpected(wrong(*it, "is given twice"));
      seen[i] = true;
      // Clients that fill every declared argument send null for the ones
      // they leave out: null is absence.
      if (m.value.isNull()) continue;
      present[i] = true;
      auto v = readOne(*it, m.value);
      if (!v) return std::unexpected(std::move(v.error()));
      args.set(it->name, std::move(*v));
    }
  }
  // Required arguments are checked after the whole object, so a type error in any member is
  // reported before a missing argument.
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].required && !present[i]) return std::unexpected(wrong(params[i], "is required"));
  }
  return args;
}

std::string inputSchema(std::span<const Param> params) {
  json::Builder b;
  b.beginObject().key("type").string("object").key("properties").beginObject();
  for (const Param& p : params) {
    b.key(p.name).beginObject();
    switch (p.type) {
      case ParamType::String: writeType(b, "string", p.choices); break;
      case ParamType::Integer:
        b.key("type").string("integer");
        // minimum and maximum are written only when they differ from the int64 defaults, so an
        // unbounded integer has neither.
        if (p.min != std::numeric_limits<std::int64_t>::min()) b.key("minimum").integer(p.min);
        if (p.max != std::numeric_limits<std::int64_t>::max()) b.key("maximum").integer(p.max);
        break;
      case ParamType::Boolean: b.key("type").string("boolean"); break;
      case ParamType::StringList:
        b.key("type").string("array").key("items").beginObject();
        writeType(b, "string", p.choices);
        b.endObject();
        break;
    }
    if (!p.description.empty()) b.key("description").string(p.description);
    b.endObject();
  }
  b.endObject();
  bool anyRequired = false;
  for (const Param& p : params) anyRequired = anyRequired || p.required;
  // The required list is left out when empty, as inputSchema({}) shows.
  if (anyRequired) {
    b.key("required").beginArray();
    for (const Param& p : params) {
      if (p.required) b.string(p.name);
    }
    b.endArray();
  }
  // Matches readArguments, which rejects any name not declared.
  b.key("additionalProperties").boolean(false).endObject();
  return b.take();
}

}  // namespace vorl::mcp
