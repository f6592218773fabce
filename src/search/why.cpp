/*
 * Renders the answer of `vorl why` two ways: writeWhyText prints one block per blamed commit, and
 * appendWhyJson appends one JSON line per commit. Both take the heading and line runs from the
 * blame record and the sessions from the decoded note. The text form shortens each prompt through
 * promptStart, which repairs bad UTF-8 before cutLine trims each line.
 */
#include "search/why.hpp"

#include <ostream>

#include "common/text.hpp"
#include "json/writer.hpp"
#include "search/snippet.hpp"
#include "timeutil/time.hpp"

namespace vorl::search {

namespace {

// The zone carries only the blame's offset and an empty name, so an offset of 3600 makes the JSON
// date read +01:00.
timeutil::Time authorDate(const BlameCommit& c) {
  return timeutil::Time::fromUnix(c.authorTime, 0, timeutil::Zone{c.authorZone, ""});
}

// The first `n` characters of `line`, and the ellipsis when there were more.
std::string cutLine(std::string_view line, std::size_t n) {
  // `pos` counts bytes while `i` counts characters; a decode of size 0 still advances one byte, so
  // the loop ends on any input.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < line.size(); ++i) {
    const auto r = text::decodeRune(line.substr(pos));
    pos += r.size == 0 ? 1 : r.size;
  }
  std::string out(line.substr(0, pos));
  // Example: 101 'p' with n of 100 stops at byte 100, and the byte left over adds the ellipsis.
  if (pos < line.size()) out += kEllipsis;
  return out;
}

void writePromptStart(std::ostream& out, std::string_view prompt) {
  if (prompt.empty()) return;
  const std::string start = promptStart(prompt);
  std::string_view rest = start;
  for (;;) {
    const std::size_t nl = rest.find('\n');
    out << "    " << rest.substr(0, nl) << '\n';
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

void appendTime(json::Builder& b, const timeutil::Time& t) {
  // A zero time and a time that fails to format both become JSON null.
  auto s = t.isZero() ? Result<std::string>(fail("zero")) : t.formatRfc3339();
  s ? b.string(*s) : b.null();
}

}  // namespace

std::string promptStart(std::string_view prompt) {
  std::string buffer, out;
  // `rest` may view `buffer`, so buffer must outlive every read of rest below.
  std::string_view rest = repairUtf8(prompt, buffer);
  for (std::size_t i = 0; i < kPromptLines && !rest.empty(); ++i) {
    const std::size_t nl = rest.find('\n');
    if (i > 0) out += '\n';
    out += cutLine(rest.substr(0, nl), kPromptLineChars);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  // A four-line prompt keeps three lines and shows the fourth as a line holding only the ellipsis;
  // a prompt whose third line ends in a line feed leaves rest empty and adds none.
  if (!rest.empty()) (out += '\n') += kEllipsis;
  return out;
}

std::string lineRanges(std::span<const LineRange> ranges) {
  std::string out;
  for (const LineRange& r : ranges) {
    if (!out.empty()) out += ", ";
    out += std::to_string(r.first);
    if (r.last != r.first) out += "-" + std::to_string(r.last);
  }
  return out;
}

void writeWhyText(std::ostream& out, std::span<const WhyCommit> commits) {
  bool first = true;
  for (const WhyCommit& c : commits) {
    if (!first) out << '\n';
    first = false;
    const BlameCommit& b = c.blame;
    const bool one = b.lines.size() == 1 && b.lines[0].first == b.lines[0].last;
    // Lines changed in the working tree have no commit, and so no session.
    if (isUncommitted(b.commit)) {
      out << "not committed yet\n" << (one ? "  line " : "  lines ") << lineRanges(b.lines) << '\n';
      continue;
    }
    out << b.commit.substr(0, 12) << "  " << dateOf(authorDate(b)) << "  " << b.author << "  " << b.summary << '\n';
    out << (one ? "  line " : "  lines ") << lineRanges(b.lines) << '\n';
    // This check comes before the note checks, so a boundary commit's sessions and note error are
    // never printed.
    if (b.boundary) {
      out << "  " << kBoundaryText << '\n';
      continue;
    }
    if (!c.note.error.empty()) {
      out << "  malformed session note: " << c.note.error << '\n';
      continue;
    }
    if (c.note.sessions.empty()) {
      out << "  no session\n";
      continue;
    }
    const std::size_t n = c.note.sessions.size();
    for (std::size_t i = 0; i < n; ++i) {
      const session::Session& s = c.note.sessions[i];
      out << "  session";
      if (n > 1) out << ' ' << i + 1 << " of " << n;
      out << ": " << (s.Agent.empty() ? std::string("-") : oneLine(s.Agent));
      if (!s.Timestamp.isZero()) out << ", " << s.Timestamp.formatShow();
      out << '\n';
      writePromptStart(out, s.Prompt);
    }
    out << "  vorl show " << b.commit.substr(0, 12) << '\n';
  }
}

void appendWhyJson(std::string& out, const WhyCommit& c) {
  const BlameCommit& bc = c.blame;
  json::Builder b;
  b.beginObject().key("commit").string(bc.commit).key("author").string(bc.author);
  b.key("author_mail").string(bc.authorMail).key("date");
  appendTime(b, authorDate(bc));
  b.key("summary").string(bc.summary).key("boundary").boolean(bc.boundary);
  b.key("lines").beginArray();
  for (const auto& [first, last] : bc.lines) {
    b.beginArray().integer(static_cast<std::int64_t>(first)).integer(static_cast<std::int64_t>(last)).endArray();
  }
  b.endArray().key("sessions").beginArray();
  for (std::size_t i = 0; i < c.note.sessions.size(); ++i) {
    const session::Session& s = c.note.sessions[i];
    b.beginObject().key("index").integer(static_cast<std::int64_t>(i)).key("agent").string(s.Agent);
    b.key("timestamp");
    appendTime(b, s.Timestamp);
    b.key("author").string(s.Author).key("prompt").string(s.Prompt).endObject();
  }
  b.endArray().key("error");
  // An empty error is written as null rather than as an empty string.
  c.note.error.empty() ? b.null() : b.string(c.note.error);
  b.endObject();
  out += b.text();
  out += '\n';
}

}  // namespace vorl::search
