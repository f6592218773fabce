#include "session/session.hpp"

#include <array>

#include "common/ascii.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "session/note_scan.hpp"

namespace vorl::session {

namespace {

enum class FieldKind : std::uint8_t { Version, Text, Timestamp, Instant };

struct Field {
  std::string_view key;
  FieldKind kind;
  std::string Session::*text;  // for FieldKind::Text
  bool omitEmpty;
  std::optional<timeutil::Time> Session::*instant = nullptr;  // for FieldKind::Instant, left out when absent
};

// The fields in the order of the stored form.
const std::array<Field, 15> kFields = {{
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
    {"session_id", FieldKind::Text, &Session::SessionID, true},
    {"started", FieldKind::Instant, nullptr, true, &Session::Started},
    {"ended", FieldKind::Instant, nullptr, true, &Session::Ended},
    {"model", FieldKind::Text, &Session::Model, true},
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
    case FieldKind::Instant: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "RFC 3339 string"));
      auto t = timeutil::Time::parseRfc3339(json::decodeString(v));
      if (!t) return fail(badField(f, t.error()));
      s.*(f.instant) = std::move(*t);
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
    case FieldKind::Timestamp:
    case FieldKind::Instant: return FieldRole::Timestamp;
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
  for (const Field& f : kFields) {
    if (f.kind != FieldKind::Instant || !(s.*(f.instant))) continue;
    if (auto t = (s.*(f.instant))->formatRfc3339(); !t) return fail(t.error());
  }

  std::size_t size = 256;
  for (const Field& f : kFields) {
    if (f.text != nullptr) size += (s.*(f.text)).size() + (s.*(f.text)).size() / 8;
  }
  std::string out;
  out.reserve(size);
  out += "{";
  bool first = true;
  for (const Field& f : kFields) {
    if (f.kind == FieldKind::Instant ? !(s.*(f.instant)) : f.omitEmpty && (s.*(f.text)).empty()) continue;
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
      case FieldKind::Instant:
        out.push_back('"');
        out += *(s.*(f.instant))->formatRfc3339();
        out.push_back('"');
        break;
    }
  }
  out += "\n}";
  return out;
}

namespace {

Result<Session> decodeValue(json::Value root) {
  Session s;
  if (root.isNull()) return s;
  if (root.kind != json::Kind::Object) {
    return fail("session: cannot decode " + std::string(json::kindName(root.kind)) +
                " into a session note (want object)");
  }
  for (const json::Member& m : json::members(root)) {
    const Field* f = findField(m.key);
    if (f == nullptr) continue;
    if (auto st = decodeField(*f, m.value, s); !st) return fail(st.error());
  }
  return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "session N: " and the fault, without the module's own prefix: the note's
// Nth session holds it.
Error inSession(std::size_t n, const Error& cause) {
  std::string_view text = cause.message();
  if (text.starts_with("session: ")) text.remove_prefix(9);
  return Error::wrap("session " + std::to_string(n) + ": ", Error(std::string(text)));
}

// Orders two instants; their zones do not matter.
int compareInstants(const timeutil::Time& a, const timeutil::Time& b) {
  if (a.unixSeconds() != b.unixSeconds()) return a.unixSeconds() < b.unixSeconds() ? -1 : 1;
  if (a.nanoseconds() != b.nanoseconds()) return a.nanoseconds() < b.nanoseconds() ? -1 : 1;
  return 0;
}

bool holdsText(std::span<const NoteSession> note, std::string_view text) {
  for (const NoteSession& n : note) {
    if (n.text == text) return true;
  }
  return false;
}

}  // namespace

Result<Session> Unmarshal(std::string_view data) {
  auto root = json::parse(data);
  if (!root) return fail(root.error());
  return decodeValue(*root);
}

Result<NoteSession> NoteSession::of(Session s) {
  auto text = Marshal(s);
  if (!text) return fail(text.error());
  return NoteSession{std::move(s), std::move(*text)};
}

Result<std::vector<NoteSession>> unmarshalNote(std::string_view data) {
  // The values first, so that a fault is told apart as one of a note of one
  // session (reported as Unmarshal reports it) or of a note of several.
  std::vector<json::Value> values;
  std::vector<json::RawMember> scratch;
  std::size_t at = 0;
  for (;;) {
    while (at < data.size() && isSpace(data[at])) ++at;
    if (at == data.size() && !values.empty()) break;
    std::size_t used = 0;
    bool truncated = false;
    auto v = json::parseLeading(data.substr(at), scratch, used, truncated);
    if (!v) {
      if (values.empty()) return fail(Unmarshal(data).error());
      return fail(inSession(values.size() + 1, v.error()));
    }
    values.push_back(*v);
    at += used;
  }
  if (values.size() == 1) {
    auto s = decodeValue(values[0]);
    if (!s) return fail(s.error());
    std::vector<NoteSession> note;
    note.push_back(NoteSession{std::move(*s), std::string(values[0].raw)});
    return note;
  }
  std::vector<NoteSession> note;
  note.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto s = decodeValue(values[i]);
    if (!s) return fail(inSession(i + 1, s.error()));
    if (holdsText(note, values[i].raw)) continue;
    note.push_back(NoteSession{std::move(*s), std::string(values[i].raw)});
  }
  return note;
}

std::string marshalNote(std::span<const NoteSession> note) {
  std::size_t size = 0;
  for (const NoteSession& n : note) size += n.text.size() + 2;
  std::string out;
  out.reserve(size);
  for (const NoteSession& n : note) {
    if (!out.empty()) out += "\n\n";
    out += n.text;
  }
  return out;
}

bool sameAgentSession(const Session& a, const Session& b) {
  return !a.SessionID.empty() && a.SessionID == b.SessionID && a.Agent == b.Agent;
}

AddOutcome addSession(std::vector<NoteSession>& note, NoteSession s) {
  if (holdsText(note, s.text)) return AddOutcome::Unchanged;
  auto first = note.end();
  for (auto it = note.begin(); it != note.end();) {
    if (!sameAgentSession(it->session, s.session)) {
      ++it;
    } else if (first == note.end()) {
      first = it++;
    } else {
      it = note.erase(it);
    }
  }
  if (first == note.end()) {
    note.push_back(std::move(s));
    return AddOutcome::Appended;
  }
  *first = std::move(s);
  return AddOutcome::Replaced;
}

namespace {

// Whether the union keeps `n` of the side `own` against the side `other`.
// A session that both sides hold, or that has no id, is kept. Otherwise,
// when the other side holds versions of the same agent session, only a
// version with the latest timestamp of all those on both sides is kept.
bool keptInUnion(const NoteSession& n, std::span<const NoteSession> own, std::span<const NoteSession> other) {
  if (n.session.SessionID.empty() || holdsText(other, n.text)) return true;
  bool rivals = false;
  const timeutil::Time* latest = &n.session.Timestamp;
  for (const auto side : {own, other}) {
    for (const NoteSession& o : side) {
      if (!sameAgentSession(o.session, n.session)) continue;
      rivals = rivals || side.data() == other.data();
      if (compareInstants(o.session.Timestamp, *latest) > 0) latest = &o.session.Timestamp;
    }
  }
  return !rivals || compareInstants(n.session.Timestamp, *latest) == 0;
}

}  // namespace

std::vector<NoteSession> unionNotes(std::span<const NoteSession> local, std::span<const NoteSession> remote) {
  std::vector<NoteSession> out;
  out.reserve(local.size() + remote.size());
  std::vector<bool> placed(remote.size(), false);
  for (const NoteSession& l : local) {
    if (keptInUnion(l, local, remote)) {
      if (!holdsText(out, l.text)) out.push_back(l);
      continue;
    }
    // A remote version that the union keeps takes the place of the local
    // one it displaces.
    for (std::size_t i = 0; i < remote.size(); ++i) {
      const NoteSession& r = remote[i];
      if (placed[i] || !sameAgentSession(l.session, r.session) || holdsText(local, r.text) ||
          !keptInUnion(r, remote, local)) {
        continue;
      }
      placed[i] = true;
      if (!holdsText(out, r.text)) out.push_back(r);
      break;
    }
  }
  for (std::size_t i = 0; i < remote.size(); ++i) {
    if (placed[i] || holdsText(out, remote[i].text) || !keptInUnion(remote[i], remote, local)) continue;
    out.push_back(remote[i]);
  }
  return out;
}

namespace {

// The same sessions, in any order.
bool sameSessions(std::span<const NoteSession> a, std::span<const NoteSession> b) {
  if (a.size() != b.size()) return false;
  for (const NoteSession& n : a) {
    if (!holdsText(b, n.text)) return false;
  }
  return true;
}

std::size_t missingFrom(std::span<const NoteSession> from, std::span<const NoteSession> in) {
  std::size_t n = 0;
  for (const NoteSession& s : in) {
    if (!holdsText(from, s.text)) ++n;
  }
  return n;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

NoteUnion unionNoteTexts(std::string_view local, std::string_view remote) {
  NoteUnion u;
  if (local == remote) {
    u.text = std::string(local);
    u.local = u.remote = true;
    return u;
  }
  // A side without a note takes the other's as it is.
  if (trimEnd(local).empty() || trimEnd(remote).empty()) {
    const bool fromRemote = trimEnd(local).empty();
    const std::string_view taken = fromRemote ? remote : local;
    std::size_t sessions = 0;
    if (!trimEnd(taken).empty()) {
      auto decoded = unmarshalNote(taken);
      sessions = decoded ? decoded->size() : 1;
      if (!decoded) (fromRemote ? u.remoteError : u.localError) = decoded.error();
    }
    u.text = std::string(taken);
    if (fromRemote) {
      u.remote = true;
      u.received = sessions;
    } else {
      u.local = true;
      u.sent = sessions;
    }
    return u;
  }
  auto l = unmarshalNote(local);
  auto r = unmarshalNote(remote);
  if (!l) u.localError = l.error();
  if (!r) u.remoteError = r.error();
  if (!l || !r) {
    // Kept as text. A note that holds the other whole is their union.
    const std::string_view lt = trimEnd(local), rt = trimEnd(remote);
    if (rt.find(lt) != std::string_view::npos) {
      u.text = std::string(remote);
      u.remote = true;
      u.received = 1;
    } else if (lt.find(rt) != std::string_view::npos) {
      u.text = std::string(local);
      u.local = true;
      u.sent = 1;
    } else {
      u.text.reserve(lt.size() + rt.size() + 3);
      u.text.append(lt).append("\n\n").append(rt).append("\n");
      u.received = u.sent = 1;
    }
    return u;
  }
  std::vector<NoteSession> merged = unionNotes(*l, *r);
  u.received = missingFrom(*l, merged);
  u.sent = missingFrom(*r, merged);
  // The remote's bytes win a tie, so that clones that hold the same sessions
  // in another order settle on one.
  if (sameSessions(merged, *r)) {
    u.text = std::string(remote);
    u.remote = true;
  } else if (sameSessions(merged, *l)) {
    u.text = std::string(local);
    u.local = true;
  } else {
    u.text = marshalNote(merged);
    u.text += '\n';
  }
  return u;
}

}  // namespace vorl::session
