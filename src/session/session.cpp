#include "session/session.hpp"

#include <array>

#include "common/ascii.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "session/note_scan.hpp"

namespace vorl::session {

namespace {

enum class FieldKind : std::uint8_t { Version, Text, Timestamp };

struct Field {
  std::string_view key;
  FieldKind kind;
  std::string Session::*text;  // for FieldKind::Text
  bool omitEmpty;
};

// The fields in the order of the stored form.
const std::array<Field, 11> kFields = {{
    {"version", FieldKind::Version, nullptr, false},
    {"commit_sha", FieldKind::Text, &Session::CommitSHA, false},
    {"message", FieldKind::Text, &Session::Message, false},
    {"prompt", FieldKind::Text, &Session::Prompt, false},
    {"reasoning", FieldKind::Text, &Session::Reasoning, true},
    {"test_output", FieldKind::Text, &Session::TestOutput, true},
    {"feedback", FieldKind::Text, &Session::Feedback, true},
    {"agent", FieldKind::Text, &Session::Agent, true},
    {"author", FieldKind::Text, &Session::Author, false},
    {"timestamp", FieldKind::Timestamp, nullptr, false},
    {"diff_stat", FieldKind::Text, &Session::DiffStat, true},
}};

// True when `key` equals the field name `name` (lower-case ASCII) without
// regard to letter case. Two non-ASCII characters are case variants of
// letters in the field names under Unicode case folding: the Kelvin sign
// U+212A (of k) and the long s U+017F (of s); they match too.
bool equalFold(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  for (const char c : name) {
    if (i >= key.size()) return false;
    if (ascii::toLower(key[i]) == c) {
      ++i;
      continue;
    }
    if (c == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
      continue;
    }
    if (c == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
      continue;
    }
    return false;
  }
  return i == key.size();
}

// The field a key fills: an exact match first, then one that differs only in
// letter case; nullptr for keys that name no field.
const Field* findField(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : kFields) {
    if (equalFold(f.key, key)) return &f;
  }
  return nullptr;
}

Error wrongKind(const Field& f, json::Kind got, std::string_view want) {
  return Error("session: cannot decode " + std::string(json::kindName(got)) + " into field \"" + std::string(f.key) +
               "\" (want " + std::string(want) + ")");
}

Error badField(const Field& f, const Error& cause) {
  return Error::wrap("session: cannot decode field \"" + std::string(f.key) + "\": ", cause);
}

Status decodeField(const Field& f, json::Value v, Session& s) {
  if (v.isNull()) return {};
  switch (f.kind) {
    case FieldKind::Version: {
      if (v.kind != json::Kind::Number) return fail(wrongKind(f, v.kind, "integer"));
      auto n = json::toInt64(v);
      if (!n) return fail(badField(f, n.error()));
      s.Version = *n;
      return {};
    }
    case FieldKind::Text: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "string"));
      std::string& dst = s.*(f.text);
      dst.clear();
      json::appendString(dst, v);
      return {};
    }
    case FieldKind::Timestamp: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "RFC 3339 string"));
      auto t = timeutil::Time::parseRfc3339(json::decodeString(v));
      if (!t) return fail(badField(f, t.error()));
      s.Timestamp = std::move(*t);
      return {};
    }
  }
  return {};
}

}  // namespace

FieldRole fieldRole(std::string_view key) {
  const Field* f = findField(key);
  if (f == nullptr) return FieldRole::None;
  switch (f->kind) {
    case FieldKind::Version: return FieldRole::Version;
    case FieldKind::Timestamp: return FieldRole::Timestamp;
    case FieldKind::Text: return f->text == &Session::Prompt ? FieldRole::Prompt : FieldRole::Text;
  }
  return FieldRole::None;
}

Status Session::Validate() const {
  if (Prompt.empty()) return fail(ErrNoPrompt);
  return {};
}

Result<std::string> Marshal(const Session& s) {
  auto ts = s.Timestamp.formatRfc3339();
  if (!ts) return fail(ts.error());

  std::size_t size = 256;
  for (const Field& f : kFields) {
    if (f.text != nullptr) size += (s.*(f.text)).size() + (s.*(f.text)).size() / 8;
  }
  std::string out;
  out.reserve(size);
  out += "{";
  bool first = true;
  for (const Field& f : kFields) {
    if (f.omitEmpty && (s.*(f.text)).empty()) continue;
    out += first ? "\n  \"" : ",\n  \"";
    first = false;
    out += f.key;
    out += "\": ";
    switch (f.kind) {
      case FieldKind::Version:
        out += std::to_string(s.Version);
        break;
      case FieldKind::Text: json::appendQuoted(out, s.*(f.text)); break;
      case FieldKind::Timestamp:
        out.push_back('"');
        out += *ts;
        out.push_back('"');
        break;
    }
  }
  out += "\n}";
  return out;
}

Result<Session> Unmarshal(std::string_view data) {
  auto root = json::parse(data);
  if (!root) return fail(root.error());
  Session s;
  if (root->isNull()) return s;
  if (root->kind != json::Kind::Object) {
    return fail("session: cannot decode " + std::string(json::kindName(root->kind)) +
                " into a session note (want object)");
  }
  for (const json::Member& m : json::members(*root)) {
    const Field* f = findField(m.key);
    if (f == nullptr) continue;
    if (auto st = decodeField(*f, m.value, s); !st) return fail(st.error());
  }
  return s;
}

}  // namespace vorl::session
