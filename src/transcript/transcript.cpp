/*
 * Turns a session log into an Extract. Parse, ParseAs and ParsePath all end in parseWith. It
 * either runs the reader for a named format at once, or looks at the first lines with detect,
 * rewinds, and hands the same LineReader to the reader for the shape it found. ParsePath first
 * checks for an OpenCode file tree or a SQLite header before it reads any lines. The detail
 * helpers decode raw JSON strings only where a value is used, and keep the first and last
 * timestamps for the readers.
 */
#include "transcript/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <optional>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "json/reader.hpp"
#include "transcript/lines.hpp"
#include "transcript/readers.hpp"

namespace vorl::transcript {

// The std::less<> comparator lets lookups take a string_view without building a std::string.
const std::set<std::string, std::less<>> typedSources{"typed", "queued"};

// ClaudeCode breaks out to the return after the switch, so the function has a return on every
// path, and a value outside the enum also gets "claude-code".
std::string_view agentLabel(Format f) {
  switch (f) {
    case Format::Codex: return "codex";
    case Format::Gemini: return "gemini-cli";
    case Format::Copilot: return "copilot-cli";
    case Format::Cursor: return "cursor";
    case Format::OpenCode: return "opencode";
    case Format::Aider: return "aider";
    case Format::ClaudeCode: break;
  }
  return "claude-code";
}

namespace detail {

// The first String goes to first and every later one overwrites last: after "a", "b", "c", first
// is "a" and last is "c". The clear is needed because appendString appends.
void Times::see(const json::Value& v) {
  if (v.kind != json::Kind::String) return;
  std::string& to = first.empty() ? first : last;
  to.clear();
  json::appendString(to, v);
}

// An empty s is skipped, so an empty stamp never takes the place of first.
void Times::see(std::string_view s) {
  if (s.empty()) return;
  (first.empty() ? first : last).assign(s);
}

// With only one stamp seen, last is empty and Ended falls back to first, so both times match. A
// stamp that does not parse leaves its field as it was.
void Times::finish(Extract& ex) const {
  if (auto t = timeutil::Time::parseRfc3339(first); t) ex.Started = std::move(*t);
  if (auto t = timeutil::Time::parseRfc3339(last.empty() ? first : last); t) ex.Ended = std::move(*t);
}

// If the decoded string is empty, field stays empty and a later value can still fill it.
void takeFirst(std::string& field, const json::Value& v) {
  if (field.empty() && v.kind == json::Kind::String) json::appendString(field, v);
}

// raw keeps its quotes, so a size of 2 or less is "": raw `""` is skipped, `"x"` (size 3) replaces
// the field.
void takeLast(std::string& field, const json::Value& v) {
  if (v.kind != json::Kind::String || v.raw.size() <= 2) return;
  field.clear();
  json::appendString(field, v);
}

// t points into s, so off is the count of leading spaces. The tail is erased first so that off
// stays valid: "  ab " gives off 2 and len 2, erase(4) leaves "  ab", and erase(0, 2) leaves "ab".
void trimInPlace(std::string& s) {
  std::string_view t = text::trimSpace(s);
  if (t.size() == s.size()) return;
  std::size_t off = static_cast<std::size_t>(t.data() - s.data());
  std::size_t len = t.size();
  s.erase(off + len);
  s.erase(0, off);
}

// The view points into m's key, or into buf when the key is escaped; it holds only until buf is
// next written.
std::string_view keyOf(const json::RawMember& m, std::string& buf) {
  if (!m.keyEscaped) return m.key;
  json::decodeKey(buf, m);
  return buf;
}

bool equalsDecoded(const json::Value& str, std::string_view word, std::string& buf) {
  if (str.kind != json::Kind::String) return false;
  // body drops the two quotes. Without a backslash the raw text already is the decoded text, so it
  // is compared without a copy.
  std::string_view body = str.raw.substr(1, str.raw.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == word;
  buf.clear();
  json::appendString(buf, str);
  return buf == word;
}

std::string trimmedString(const json::Value& str) {
  if (str.kind != json::Kind::String) return {};
  std::string out = json::decodeString(str);
  trimInPlace(out);
  return out;
}

// The size check comes first, so substr is never given an offset past the end.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii::iequals(s.substr(0, prefix.size()), prefix);
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii::iequals(s.substr(s.size() - suffix.size()), suffix);
}

// An empty s adds nothing, not even the separator.
void appendParagraph(std::string& out, std::string_view s) {
  if (s.empty()) return;
  if (!out.empty()) out += "\n\n";
  out += s;
}

}  // namespace detail

namespace {

using json::Kind;
using json::RawMember;
using json::Value;

// What the first telling record says about the log.
enum class Shape { Undecided, Claude, Codex, GeminiJournal, GeminiDocument, Copilot, Cursor, Aider };

// The shape a record shows, from its keys alone.
Shape shapeOf(const std::vector<RawMember>& members) {
  bool type = false, payload = false, timestamp = false, messages = false, set = false, rewind = false;
  bool project = false, sessionId = false, id = false, instructions = false, content = false;
  bool claude = false, role = false, recordType = false, data = false, parentId = false, message = false;
  std::string buf;
  // Most keys are matched without case; "$set", "$rewindTo", "data" and "parentId" must match
  // exactly. type, payload, messages and data count only with the kind of value given, and a
  // repeated key sets its flag from its last value.
  for (const RawMember& m : members) {
    std::string_view k = detail::keyOf(m, buf);
    if (k == "$set") {
      set = true;
    } else if (k == "$rewindTo") {
      rewind = true;
    } else if (ascii::iequals(k, "type")) {
      type = m.value.kind == Kind::String;
    } else if (ascii::iequals(k, "payload")) {
      payload = m.value.kind == Kind::Object;
    } else if (ascii::iequals(k, "timestamp")) {
      timestamp = true;
    } else if (ascii::iequals(k, "messages")) {
      messages = m.value.kind == Kind::Array;
    } else if (ascii::iequals(k, "projectHash")) {
      project = true;
    } else if (ascii::iequals(k, "sessionId")) {
      sessionId = true;
    } else if (ascii::iequals(k, "id")) {
      id = true;
    } else if (ascii::iequals(k, "instructions")) {
      instructions = true;
    } else if (ascii::iequals(k, "content")) {
      content = true;
    } else if (ascii::iequals(k, "role")) {
      role = true;
    } else if (ascii::iequals(k, "record_type")) {
      recordType = true;
    } else if (k == "data") {
      data = m.value.kind == Kind::Object;
    } else if (k == "parentId") {
      parentId = true;
    } else if (ascii::iequals(k, "uuid") || ascii::iequals(k, "parentUuid") || ascii::iequals(k, "leafUuid") ||
               ascii::iequals(k, "isSidechain") || ascii::iequals(k, "promptSource")) {
      claude = true;
    } else if (ascii::iequals(k, "message")) {
      claude = true;
      message = true;
    }
  }
  // The tests run in order and the first match wins. A record with type, data, parentId and uuid
  // fails the Copilot test because of claude, and ends as Claude.
  if (messages) return Shape::GeminiDocument;
  if (type && payload && timestamp) return Shape::Codex;
  if (set || rewind) return Shape::GeminiJournal;
  if (!type && project && sessionId) return Shape::GeminiJournal;
  if (!type && id && instructions) return Shape::Codex;  // header of an older rollout
  if (recordType) return Shape::Codex;
  if (type && data && parentId && !claude) return Shape::Copilot;
  if (!type && role && message) return Shape::Cursor;
  if (type && claude) return Shape::Claude;
  // A typed record with role but no id is Codex; one with id and content but no role reaches the
  // GeminiJournal test below.
  if (type && role && !id) return Shape::Codex;  // a bare item of an older rollout
  if (type && id && content) return Shape::GeminiJournal;
  return Shape::Undecided;
}

constexpr std::string_view kAiderHeading = "# aider chat started at ";

// Looks at the first lines until one tells the format. A first line that
// opens an object without closing it starts a JSON document spread over
// lines. Blank input reads as an (empty) Claude Code transcript.
Result<Shape> detect(LineReader& lines) {
  // members is reused for every line, so its capacity carries over.
  std::vector<RawMember> members;
  bool first = true;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    // If the input ends before any non-blank line, the log reads as an empty Claude transcript;
    // otherwise it is Undecided, which readAs turns into kUnknownFormat.
    if (!*line) return first ? Shape::Claude : Shape::Undecided;
    std::string_view t = text::trimSpace(**line);
    if (t.empty()) continue;
    // The Aider heading is checked on every line before JSON parsing, not only on the first line.
    if (t.starts_with(kAiderHeading)) return Shape::Aider;
    auto v = json::parseMembers(t, members);
    if (!v) {
      // Unparsable lines after the first are passed over.
      if (first && t.starts_with('{')) return Shape::GeminiDocument;
      first = false;
      continue;
    }
    first = false;
    // A parsed array or scalar still counts as the first line but tells nothing.
    if (v->kind != Kind::Object) continue;
    Shape s = shapeOf(members);
    if (s != Shape::Undecided) return s;
  }
}

Result<Extract> readAs(Shape shape, LineReader& lines, const Choice& choice) {
  switch (shape) {
    case Shape::Copilot: return detail::readCopilot(lines);
    case Shape::Cursor: return detail::readCursor(lines);
    case Shape::Aider: return detail::readAider(lines, choice.session);
    case Shape::Claude: return detail::readClaude(lines);
    case Shape::Codex: return detail::readCodex(lines);
    case Shape::GeminiJournal: return detail::readGeminiJournal(lines);
    case Shape::GeminiDocument: return detail::readGeminiDocument(lines);
    case Shape::Undecided: break;
  }
  return fail(std::string(kUnknownFormat));
}

}  // namespace

std::string Extract::Prompt() const {
  std::string out;
  text::appendJoined(out, Prompts, "\n\n");
  return out;
}

// The reserve covers the text, the "\n\n" before the header, the header and the thinking. For Text
// {"a"} and Thinking {"t"} the result is "a\n\n--- thinking ---\n\nt".
std::string Extract::Reasoning(bool includeThinking) const {
  static constexpr std::string_view kHeader = "--- thinking ---\n\n";
  std::string out;
  if (includeThinking && !Thinking.empty()) {
    out.reserve(text::joinedSize(Text, "\n\n") + 2 + kHeader.size() + text::joinedSize(Thinking, "\n\n"));
  }
  text::appendJoined(out, Text, "\n\n");
  if (includeThinking && !Thinking.empty()) {
    if (!out.empty()) out += "\n\n";
    out += kHeader;
    text::appendJoined(out, Thinking, "\n\n");
  }
  return out;
}

namespace {

// OpenCode's records as JSON text: a message object, its parts one a line,
// and a blank line before the next message.
Result<Extract> readOpenCodeRecords(LineReader& lines) {
  // The first non-blank line after a blank line (or at the start) is the message, and the lines
  // after it are its parts. A blank line or the end hands them on, and a second blank line in a
  // row hands on nothing, since message has been reset.
  detail::OpenCodeState st;
  st.ex.Source = Format::OpenCode;
  std::optional<std::string> message;
  std::vector<std::string> parts;
  for (;;) {
    auto line = lines.next();
    if (!line) return fail(line.error());
    const bool end = !*line;
    std::string_view t = end ? std::string_view{} : text::trimSpace(**line);
    if (t.empty()) {
      if (message) detail::openCodeMessage(st, *message, parts);
      message.reset();
      parts.clear();
      if (end) break;
      continue;
    }
    if (!message) {
      message.emplace(t);
    } else {
      parts.emplace_back(t);
    }
  }
  // Runs once, after every message has been handed on.
  detail::openCodeFinish(st);
  return std::move(st.ex);
}

// Reads the log as the format `as` (without one, the format its first lines
// show).
Result<Extract> parseWith(const ReadFn& read, std::optional<Format> as = std::nullopt, const Choice& choice = {}) {
  LineReader lines(read);
  // Gemini is not listed because detect must still choose between its document and journal forms.
  if (as == Format::ClaudeCode) return detail::readClaude(lines);
  if (as == Format::Codex) return detail::readCodex(lines);
  if (as == Format::Copilot) return detail::readCopilot(lines);
  if (as == Format::Cursor) return detail::readCursor(lines);
  if (as == Format::Aider) return detail::readAider(lines, choice.session);
  if (as == Format::OpenCode) return readOpenCodeRecords(lines);
  // detect uses up lines that the chosen reader must also see; holding before detect and rewinding
  // after it start the reader again from the first line.
  lines.hold();
  auto shape = detect(lines);
  if (!shape) return fail(shape.error());
  lines.rewind();
  // Gemini in either form: a document when the first line does not close itself.
  if (as == Format::Gemini) *shape = *shape == Shape::GeminiDocument ? Shape::GeminiDocument : Shape::GeminiJournal;
  return readAs(*shape, lines, choice);
}

}  // namespace

Result<Extract> Parse(const ReadFn& read) { return parseWith(read); }

Result<Extract> ParseAs(Format f, const ReadFn& read, const Choice& choice) { return parseWith(read, f, choice); }

Result<Extract> Parse(std::istream& r) {
  return Parse([&r](char* p, std::size_t n) -> Result<std::size_t> {
    r.read(p, static_cast<std::streamsize>(n));
    auto got = static_cast<std::size_t>(r.gcount());
    // Only a bad stream with nothing read fails. A stream at eof returns its last bytes, and then
    // 0, which ends the input.
    if (got == 0 && r.bad()) return fail("read transcript: stream error");
    return got;
  });
}

namespace {

Result<Extract> parseFd(int fd, std::string_view name, const Choice& choice) {
  return parseWith(
      [fd, name](char* p, std::size_t n) -> Result<std::size_t> {
        for (;;) {
          // A return of 0 from read ends the input; EINTR retries the read.
          ssize_t got = ::read(fd, p, n);
          if (got >= 0) return static_cast<std::size_t>(got);
          if (errno == EINTR) continue;
          return fail("read " + std::string(name) + ": " + std::strerror(errno));
        }
      },
      std::nullopt, choice);
}

}  // namespace

Result<Extract> Parse(int fd, std::string_view name) { return parseFd(fd, name, {}); }

Result<Extract> ParsePath(const std::string& path, const Choice& choice) {
  const auto osError = [&path](std::string_view op) {
    return fail(std::string(op) + " " + path + ": " + std::strerror(errno));
  };
  // A path from hook JSON can hold a NUL byte (\u0000); the system would cut
  // the path there and open another file than the one named.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return osError("open");
  }
  // This copy is what openCodeStorage writes the session of a session file into.
  Choice c = choice;
  if (auto storage = detail::openCodeStorage(path, c)) return detail::readOpenCodeTree(*storage, c);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return osError("open");
  // Built with an explicit length so that the trailing NUL is part of the 16 bytes compared.
  static constexpr std::string_view kSqlite{"SQLite format 3\0", 16};
  char head[16];
  ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  // A directory fails here with EISDIR. Other read failures go on to parseFd, which reports its
  // own error.
  if (got < 0 && errno == EISDIR) return osError("read");
  if (got == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == kSqlite) {
    // The descriptor is given up before the database is opened by its path.
    fd = UniqueFd();
    return ParseOpenCodeDatabase(path, choice);
  }
  auto r = parseFd(fd.get(), path, choice);
  // A Cursor transcript names no session; its file is named by the
  // conversation's id (<id>.jsonl), which Cursor's hooks give too.
  if (r && r->Source == Format::Cursor && r->SessionID.empty()) {
    std::string_view name = path;
    // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is taken.
    // The ".jsonl" test is case-sensitive: "abc.jsonl" gives "abc", its last 6 characters dropped.
    name = name.substr(name.rfind('/') + 1);
    if (name.ends_with(".jsonl")) r->SessionID = name.substr(0, name.size() - 6);
  }
  return r;
}

}  // namespace vorl::transcript
