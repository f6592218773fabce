#include "session/session.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "common/ascii.hpp"
#include "common/sha256.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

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

// Decodes one member into `s`; with `s` null, only checks that it would
// decode, copying no text.
Status decodeField(const Field& f, json::Value v, Session* s) {
  if (v.isNull()) return {};
  switch (f.kind) {
    case FieldKind::Version: {
      if (v.kind != json::Kind::Number) return fail(wrongKind(f, v.kind, "integer"));
      auto n = json::toInt64(v);
      if (!n) return fail(badField(f, n.error()));
      if (s != nullptr) s->Version = *n;
      return {};
    }
    case FieldKind::Text: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "string"));
      if (s == nullptr) return {};
      std::string& dst = s->*(f.text);
      dst.clear();
      json::appendString(dst, v);
      return {};
    }
    case FieldKind::Timestamp: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "RFC 3339 string"));
      auto t = timeutil::Time::parseRfc3339(json::decodeString(v));
      if (!t) return fail(badField(f, t.error()));
      if (s != nullptr) s->Timestamp = std::move(*t);
      return {};
    }
    case FieldKind::Instant: {
      if (v.kind != json::Kind::String) return fail(wrongKind(f, v.kind, "RFC 3339 string"));
      auto t = timeutil::Time::parseRfc3339(json::decodeString(v));
      if (!t) return fail(badField(f, t.error()));
      if (s != nullptr) s->*(f.instant) = std::move(*t);
      return {};
    }
  }
  return {};
}

}  // namespace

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

// Decodes a note's value into `s`, or with `s` null only checks that it
// decodes.
Status decodeInto(json::Value root, Session* s) {
  if (root.isNull()) return {};
  if (root.kind != json::Kind::Object) {
    return fail("session: cannot decode " + std::string(json::kindName(root.kind)) +
                " into a session note (want object)");
  }
  for (const json::Member& m : json::members(root)) {
    const Field* f = findField(m.key);
    if (f == nullptr) continue;
    if (auto st = decodeField(*f, m.value, s); !st) return fail(st.error());
  }
  return {};
}

Result<Session> decodeValue(json::Value root) {
  Session s;
  if (auto st = decodeInto(root, &s); !st) return fail(st.error());
  return s;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Orders two instants; their zones do not matter.
int compareInstants(const timeutil::Time& a, const timeutil::Time& b) {
  if (a.unixSeconds() != b.unixSeconds()) return a.unixSeconds() < b.unixSeconds() ? -1 : 1;
  if (a.nanoseconds() != b.nanoseconds()) return a.nanoseconds() < b.nanoseconds() ? -1 : 1;
  return 0;
}

// Values nested deeper than this are compared by their bytes: no session
// nests at all, and the limit keeps the recursion's stack small.
constexpr int kCanonicalDepth = 64;

// Where the canonical form goes: a string, or a hash fed as it is written.
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(std::string_view s) { out += s; }
  void quoted(std::string_view s) { json::appendQuoted(out, s); }
};

// Hashes the canonical form a chunk at a time, so that a session of tens of
// megabytes is fingerprinted without a second copy of it.
class HashSink {
 public:
  void put(char c) { buf_.push_back(c); }
  void put(std::string_view s) {
    buf_ += s;
    if (buf_.size() >= 2 * kChunk) drain(false);
  }
  // The quoted form, written a piece at a time; pieces end before an ASCII
  // byte, which no UTF-8 sequence holds, so they quote as the whole does.
  void quoted(std::string_view s) {
    put('"');
    std::string piece;
    while (!s.empty()) {
      std::size_t cut = std::min(s.size(), kChunk);
      while (cut < s.size() && static_cast<unsigned char>(s[cut]) >= 0x80) ++cut;
      piece.clear();
      json::appendQuoted(piece, s.substr(0, cut));
      put(std::string_view(piece).substr(1, piece.size() - 2));
      s.remove_prefix(cut);
    }
    put('"');
  }
  std::uint64_t value() {
    drain(true);
    return hash_;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  // Hashes the whole chunks held, and with `all` the rest too.
  void drain(bool all) {
    std::size_t at = 0;
    while (buf_.size() - at >= kChunk || (all && at < buf_.size())) {
      const std::size_t n = std::min(kChunk, buf_.size() - at);
      hash_ = (hash_ ^ std::hash<std::string_view>{}(std::string_view(buf_).substr(at, n))) * 0x100000001b3ULL;
      at += n;
    }
    buf_.erase(0, at);
  }
  std::string buf_;
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// One form for each JSON value: no white space, strings decoded and written
// again in one escaping, an object's members ordered by key (members of the
// same key keep their order, so the one that wins stays the one that wins).
template <class Sink>
void appendCanonical(Sink& out, json::Value v, int depth) {
  switch (v.kind) {
    case json::Kind::Object: {
      if (depth >= kCanonicalDepth) break;
      std::vector<json::Member> ms = json::members(v);
      std::stable_sort(ms.begin(), ms.end(),
                       [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
      out.put('{');
      for (std::size_t i = 0; i < ms.size(); ++i) {
        if (i > 0) out.put(',');
        out.quoted(ms[i].key);
        out.put(':');
        appendCanonical(out, ms[i].value, depth + 1);
      }
      out.put('}');
      return;
    }
    case json::Kind::Array: {
      if (depth >= kCanonicalDepth) break;
      out.put('[');
      bool first = true;
      for (const json::Value& e : json::elements(v)) {
        if (!first) out.put(',');
        first = false;
        appendCanonical(out, e, depth + 1);
      }
      out.put(']');
      return;
    }
    case json::Kind::String: out.quoted(json::decodeString(v)); return;
    default: break;
  }
  out.put(v.raw);
}

std::string canonical(json::Value v) {
  std::string out;
  out.reserve(v.raw.size());
  StringSink sink{out};
  appendCanonical(sink, v, 0);
  return out;
}

// A hash of the canonical form; equal values have equal fingerprints.
std::uint64_t fingerprint(json::Value v) {
  HashSink sink;
  appendCanonical(sink, v, 0);
  return sink.value();
}

bool holds(std::span<const NoteSession> note, const NoteSession& s) {
  for (const NoteSession& n : note) {
    if (n == s) return true;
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
  return withText(std::move(s), std::move(*text));
}

NoteSession NoteSession::withText(Session s, std::string text) {
  auto value = json::parse(text);
  const std::uint64_t meaning = value ? fingerprint(*value) : std::hash<std::string>{}(text);
  return NoteSession{std::move(s), std::move(text), meaning};
}

bool NoteSession::operator==(const NoteSession& o) const {
  return meaning == o.meaning && (text == o.text || sameMeaning(text, o.text));
}

bool sameMeaning(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto va = json::parse(a);
  auto vb = json::parse(b);
  if (!va || !vb) return false;
  return canonical(*va) == canonical(*vb);
}

std::string NoteContent::text() const {
  std::size_t size = 0;
  for (const std::string& l : lines) size += l.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

namespace {

bool blankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && blankByte(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

namespace {

// Walks a note: `session(value)` is asked of each value that opens a
// paragraph and ends a line, and says whether it is a session (else why
// not); `line(text)` gets every line that is no session's, without its line
// end and trailing white space, and "" between paragraphs. Returns the first
// value that looked like a session and was not, with the reason.
template <class SessionFn, class LineFn>
std::optional<Error> walkNote(std::string_view data, SessionFn&& session, LineFn&& line) {
  std::optional<Error> problem;
  std::vector<json::RawMember> scratch;
  // What failed attempts may read before the rest is taken as text without
  // trying: a few times the note, so that reading stays linear.
  std::size_t budget = 4 * data.size() + (std::size_t{1} << 20);
  bool paragraphStart = true;  // the note's start, after a blank line or after a session
  bool anyText = false;
  bool gap = false;  // a paragraph ended since the last text line
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t eol = data.find('\n', pos);
    if (eol == std::string_view::npos) eol = data.size();
    const std::string_view text = trimLineEnd(data.substr(pos, eol - pos));
    std::size_t lead = 0;
    while (lead < text.size() && blankByte(text[lead])) ++lead;
    if (lead == text.size()) {
      paragraphStart = true;
      gap = anyText;
      pos = eol + 1;
      continue;
    }
    if (paragraphStart && budget > 0 && (text[lead] == '{' || text.substr(lead) == "null")) {
      const std::size_t at = pos + lead;
      std::size_t used = 0;
      bool truncated = false;
      auto v = json::parseLeading(data.substr(at), scratch, used, truncated);
      if (v) {
        // The value must end its line.
        std::size_t end = at + used;
        while (end < data.size() && blankByte(data[end])) ++end;
        if (end == data.size() || data[end] == '\n') {
          Status st = session(*v);
          if (st) {
            gap = anyText;
            paragraphStart = true;
            pos = end + 1;
            continue;
          }
          if (!problem) problem = st.error();
        }
      } else if (!problem && text[lead] == '{') {
        problem = Error::wrap("session: ", v.error());
      }
      budget -= std::min(budget, used);
    }
    if (gap) line(std::string_view());
    gap = false;
    anyText = true;
    line(text);
    paragraphStart = false;
    pos = eol + 1;
  }
  return problem;
}

}  // namespace

NoteContent readNote(std::string_view data) {
  NoteContent note;
  note.problem = walkNote(
      data,
      [&](json::Value v) -> Status {
        auto s = decodeValue(v);
        if (!s) return fail(s.error());
        NoteSession n{std::move(*s), std::string(v.raw), fingerprint(v)};
        if (!holds(note.sessions, n)) note.sessions.push_back(std::move(n));
        return {};
      },
      [&](std::string_view line) { note.lines.emplace_back(line); });
  applyRemovals(note);
  return note;
}

namespace {
// The longest agent label a summary keeps: labels are short names, and a
// hostile note cannot make a listing hold more.
constexpr std::size_t kAgentBytes = 64;

// summarize of a note that records removals: read whole, so that the
// sessions it took out are not counted and its removal lines are no text.
NoteSummary summarizeRead(std::string_view data, std::size_t keep) {
  const NoteContent note = readNote(data);
  NoteSummary out;
  out.sessions = note.sessions.size();
  if (!note.sessions.empty() && keep > 0) {
    // Cut at a character's start, as the listing's own read cuts.
    const std::string& prompt = note.sessions.front().session.Prompt;
    std::size_t cut = std::min(keep, prompt.size());
    while (cut > 0 && cut < prompt.size() && (static_cast<unsigned char>(prompt[cut]) & 0xC0) == 0x80) --cut;
    out.promptStart = prompt.substr(0, cut);
    for (const NoteSession& n : note.sessions) {
      std::string agent = n.session.Agent.substr(0, kAgentBytes);
      if (!agent.empty() && std::find(out.agents.begin(), out.agents.end(), agent) == out.agents.end()) {
        out.agents.push_back(std::move(agent));
      }
    }
  }
  for (const std::string& l : shownLines(note)) out.text = out.text || !l.empty();
  return out;
}

}  // namespace

NoteSummary summarize(std::string_view data, std::size_t keep) {
  if (data.find(kRemovalMark) != std::string_view::npos) return summarizeRead(data, keep);
  NoteSummary out;
  // The sessions counted so far, with their fingerprints once a second
  // session asks for them: sessions count by meaning, as readNote counts
  // them, and a note of one session costs no fingerprint.
  std::vector<std::pair<json::Value, std::optional<std::uint64_t>>> seen;
  const auto counted = [&](json::Value v) {
    std::optional<std::uint64_t> mine;
    for (auto& [other, print] : seen) {
      if (other.raw == v.raw) return true;
      if (!print) print = fingerprint(other);
      if (!mine) mine = fingerprint(v);
      if (*print == *mine && canonical(other) == canonical(v)) return true;
    }
    return false;
  };
  walkNote(
      data,
      [&](json::Value v) -> Status {
        if (auto st = decodeInto(v, nullptr); !st) return st;
        if (counted(v)) return {};
        if (keep > 0 && v.kind == json::Kind::Object) {
          const bool first = seen.empty();
          std::vector<json::RawMember> members;
          json::rawMembers(v, members);
          std::string key, agent;
          for (const json::RawMember& m : members) {
            json::decodeKey(key, m);
            const Field* f = findField(key);
            if (f == nullptr || m.value.isNull()) continue;
            if (f->text == &Session::Agent) {
              agent.clear();  // a later occurrence of the key wins
              json::appendStringStart(agent, m.value, kAgentBytes);
            } else if (first && f->text == &Session::Prompt) {
              out.promptStart.clear();
              json::appendStringStart(out.promptStart, m.value, keep);
            }
          }
          if (out.promptStart.size() > keep) out.promptStart.resize(keep);
          if (!agent.empty() && std::find(out.agents.begin(), out.agents.end(), agent) == out.agents.end()) {
            out.agents.push_back(std::move(agent));
          }
        }
        seen.emplace_back(v, std::nullopt);
        return {};
      },
      [&](std::string_view line) { out.text = out.text || !line.empty(); });
  out.sessions = seen.size();
  return out;
}

std::string writeNote(const NoteContent& note) {
  std::size_t size = 0;
  for (const NoteSession& n : note.sessions) size += n.text.size() + 2;
  for (const std::string& l : note.lines) size += l.size() + 1;
  std::string out;
  out.reserve(size + 1);
  for (const NoteSession& n : note.sessions) {
    if (!out.empty()) out += "\n\n";
    out += n.text;
  }
  if (note.hasText()) {
    if (!out.empty()) out += "\n\n";
    out += note.text();
  }
  return out;
}

bool sameAgentSession(const Session& a, const Session& b) {
  return !a.SessionID.empty() && a.SessionID == b.SessionID && a.Agent == b.Agent;
}

AddOutcome addSession(std::vector<NoteSession>& note, NoteSession s) {
  if (holds(note, s)) return AddOutcome::Unchanged;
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
  if (n.session.SessionID.empty() || holds(other, n)) return true;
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

namespace {

// True when one of `note` is the same session as `s`.
bool holdsPicked(std::span<const NoteSession* const> note, const NoteSession& s) {
  return std::any_of(note.begin(), note.end(), [&](const NoteSession* n) { return *n == s; });
}

// The sessions of the union of two notes (see unionNotes), as pointers into
// the two sides, so that a caller that owns them can move them instead of
// copying a large session.
std::vector<const NoteSession*> unionPicks(std::span<const NoteSession> local, std::span<const NoteSession> remote) {
  std::vector<const NoteSession*> out;
  out.reserve(local.size() + remote.size());
  std::vector<bool> placed(remote.size(), false);
  for (const NoteSession& l : local) {
    if (keptInUnion(l, local, remote)) {
      if (!holdsPicked(out, l)) out.push_back(&l);
      continue;
    }
    // A remote version that the union keeps takes the place of the local
    // one it displaces.
    for (std::size_t i = 0; i < remote.size(); ++i) {
      const NoteSession& r = remote[i];
      if (placed[i] || !sameAgentSession(l.session, r.session) || holds(local, r) || !keptInUnion(r, remote, local)) {
        continue;
      }
      placed[i] = true;
      if (!holdsPicked(out, r)) out.push_back(&r);
      break;
    }
  }
  for (std::size_t i = 0; i < remote.size(); ++i) {
    if (placed[i] || holdsPicked(out, remote[i]) || !keptInUnion(remote[i], remote, local)) continue;
    out.push_back(&remote[i]);
  }
  return out;
}

}  // namespace

std::vector<NoteSession> unionNotes(std::span<const NoteSession> local, std::span<const NoteSession> remote) {
  std::vector<NoteSession> out;
  for (const NoteSession* n : unionPicks(local, remote)) out.push_back(*n);
  return out;
}

namespace {

// How often each text line stands in a note; blank lines do not count.
std::unordered_map<std::string_view, std::size_t> lineCounts(const std::vector<std::string>& lines) {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const std::string& l : lines) {
    if (!l.empty()) ++counts[l];
  }
  return counts;
}

// The sessions of `in` that `from` lacks.
std::size_t missingFrom(std::span<const NoteSession> from, std::span<const NoteSession> in) {
  std::size_t n = 0;
  for (const NoteSession& s : in) {
    if (!holds(from, s)) ++n;
  }
  return n;
}

// The text lines of `in` that `from` lacks, counted as often as they lack.
std::size_t linesMissingFrom(const std::vector<std::string>& from, const std::vector<std::string>& in) {
  auto have = lineCounts(from);
  std::size_t n = 0;
  for (const auto& [line, count] : lineCounts(in)) {
    const auto it = have.find(line);
    const std::size_t had = it == have.end() ? 0 : it->second;
    if (count > had) n += count - had;
  }
  return n;
}

}  // namespace

namespace {

// The text lines of the union of two notes (see unionContent).
std::vector<std::string> unionLines(const std::vector<std::string>& local, const std::vector<std::string>& remote) {
  if (local.empty()) return remote;
  std::vector<std::string> out = local;
  auto have = lineCounts(local);
  bool first = true;
  for (const std::string& l : remote) {
    if (l.empty()) continue;
    auto it = have.find(l);
    if (it != have.end() && it->second > 0) {
      --it->second;
      continue;
    }
    // The lines the local text lacks form a paragraph of their own.
    if (first) out.emplace_back();
    first = false;
    out.push_back(l);
  }
  return out;
}

// The content hashes that removal lines among `lines` name.
std::unordered_set<std::string> removedHashes(const std::vector<std::string>& lines) {
  std::unordered_set<std::string> gone;
  for (const std::string& l : lines) {
    if (auto r = parseRemoval(l)) gone.insert(std::move(r->hash));
  }
  return gone;
}

}  // namespace

NoteContent unionContent(const NoteContent& local, const NoteContent& remote) {
  NoteContent out;
  out.sessions = unionNotes(local.sessions, remote.sessions);
  out.problem = local.problem ? local.problem : remote.problem;
  out.lines = unionLines(local.lines, remote.lines);
  applyRemovals(out);
  return out;
}

bool sameContent(const NoteContent& a, const NoteContent& b) {
  if (a.sessions.size() != b.sessions.size() || missingFrom(a.sessions, b.sessions) != 0) return false;
  return lineCounts(a.lines) == lineCounts(b.lines);
}

namespace {

bool blank(std::string_view s) {
  for (const char c : s) {
    if (!isSpace(c)) return false;
  }
  return true;
}

}  // namespace

NoteUnion unionNoteTexts(std::string_view local, std::string_view remote) {
  NoteUnion u;
  if (local == remote) {
    u.text = std::string(local);
    u.local = u.remote = true;
    return u;
  }
  NoteContent l = readNote(local);
  NoteContent r = readNote(remote);
  u.localError = l.problem;
  u.remoteError = r.problem;
  // A side without a note takes the other's as it is.
  if (blank(local) || blank(remote)) {
    const bool fromRemote = blank(local);
    const NoteContent& taken = fromRemote ? r : l;
    u.text = std::string(fromRemote ? remote : local);
    (fromRemote ? u.received : u.sent) = taken.sessions.size();
    (fromRemote ? u.linesReceived : u.linesSent) = linesMissingFrom({}, taken.lines);
    (fromRemote ? u.remote : u.local) = true;
    return u;
  }
  // The union's sessions are picked from the two sides and moved, not
  // copied, into the note written: a session may be tens of megabytes.
  std::vector<const NoteSession*> picks = unionPicks(l.sessions, r.sessions);
  std::vector<std::string> lines = unionLines(l.lines, r.lines);
  // A session that a removal line of either side names is left out.
  if (const auto gone = removedHashes(lines); !gone.empty()) {
    std::erase_if(picks, [&](const NoteSession* s) { return gone.contains(contentHash(s->text)); });
  }
  const auto picked = [&](const NoteContent& side) {
    std::size_t n = 0;
    for (const NoteSession* s : picks) n += holds(side.sessions, *s) ? 0 : 1;
    return n;
  };
  u.received = picked(l);
  u.sent = picked(r);
  u.linesReceived = linesMissingFrom(l.lines, lines);
  u.linesSent = linesMissingFrom(r.lines, lines);
  const auto same = [&](const NoteContent& side, std::size_t missing) {
    return missing == 0 && picks.size() == side.sessions.size() && lineCounts(lines) == lineCounts(side.lines);
  };
  // The remote's bytes win a tie, so that clones that hold the same content
  // in another order settle on one.
  if (same(r, u.sent)) {
    u.text = std::string(remote);
    u.remote = true;
  } else if (same(l, u.received)) {
    u.text = std::string(local);
    u.local = true;
  } else {
    NoteContent merged;
    merged.sessions.reserve(picks.size());
    // The picks point into l and r, which this function owns and no longer
    // reads.
    for (const NoteSession* s : picks) merged.sessions.push_back(std::move(*const_cast<NoteSession*>(s)));
    merged.lines = std::move(lines);
    u.text = writeNote(merged);
    u.text += '\n';
  }
  return u;
}

std::string contentHash(std::string_view sessionText) {
  auto value = json::parse(sessionText);
  return sha256::hex(value ? canonical(*value) : std::string(sessionText));
}

std::optional<Removal> parseRemoval(std::string_view line) {
  if (!line.starts_with(kRemovalMark)) return std::nullopt;
  line.remove_prefix(kRemovalMark.size());
  if (line.size() < 64) return std::nullopt;
  Removal r;
  for (const char c : line.substr(0, 64)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  r.hash = std::string(line.substr(0, 64));
  line.remove_prefix(64);
  if (line.empty()) return r;
  constexpr std::string_view kAt = " at ";
  constexpr std::string_view kBy = " by ";
  if (!line.starts_with(kAt)) return std::nullopt;
  line.remove_prefix(kAt.size());
  const std::size_t by = line.find(kBy);
  r.at = std::string(line.substr(0, by));
  if (by != std::string_view::npos) r.by = std::string(line.substr(by + kBy.size()));
  return r;
}

std::string removalLine(const Removal& r) {
  std::string out(kRemovalMark);
  out += r.hash;
  if (!r.at.empty() || !r.by.empty()) {
    out += " at ";
    out += r.at;
  }
  if (!r.by.empty()) {
    out += " by ";
    // One line: the line breaks a name could hold become spaces.
    for (const char c : r.by) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  while (!out.empty() && blankByte(out.back())) out.pop_back();
  return out;
}

std::size_t applyRemovals(NoteContent& note) {
  const std::unordered_set<std::string> gone = removedHashes(note.lines);
  if (gone.empty()) return 0;
  const std::size_t before = note.sessions.size();
  std::erase_if(note.sessions, [&](const NoteSession& n) { return gone.contains(contentHash(n.text)); });
  return before - note.sessions.size();
}

std::vector<std::string> shownLines(const NoteContent& note) {
  std::vector<std::string> out;
  for (const std::string& l : note.lines) {
    if (parseRemoval(l)) continue;
    // One blank line between paragraphs, none at either end.
    if (l.empty() && (out.empty() || out.back().empty())) continue;
    out.push_back(l);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string shownText(const NoteContent& note) {
  const std::vector<std::string> lines = shownLines(note);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace vorl::session
